#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/pseudo_terminal.h"

namespace zelk::testing {
namespace {

bool writeAll(int descriptor, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t put = ::write(descriptor, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

PseudoTerminal::PseudoTerminal(unsigned short columns)
    : controller_(posix_openpt(O_RDWR | O_NOCTTY)), writer_(-1), stream_(&writer_) {
  if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  terminal_ = ::open(ptsname(controller_), O_RDWR | O_NOCTTY);
  termios mode{};
  if (terminal_ < 0 || tcgetattr(terminal_, &mode) != 0) throw std::runtime_error("no terminal");
  cfmakeraw(&mode);  // no newline translation: the bytes arrive as written
  const winsize size{24, columns, 0, 0};
  if (tcsetattr(terminal_, TCSANOW, &mode) != 0 || ioctl(terminal_, TIOCSWINSZ, &size) != 0) {
    throw std::runtime_error("can't set up the terminal");
  }
  writer_ = Writer(terminal_);
  // The read fails once the terminal's side is closed and everything written has been read.
  reader_ = std::thread([this] {
    std::array<char, 4096> chunk;
    for (;;) {
      const ssize_t got = ::read(controller_, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      read_.append(chunk.data(), static_cast<std::size_t>(got));
    }
  });
}

PseudoTerminal::~PseudoTerminal() {
  closeAndRead();
  ::close(controller_);
}

std::string PseudoTerminal::closeAndRead() {
  if (terminal_ >= 0) ::close(terminal_);
  terminal_ = -1;
  if (reader_.joinable()) reader_.join();
  return read_;
}

PseudoTerminal::Writer::int_type PseudoTerminal::Writer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return writeAll(descriptor_, &byte, 1) ? c : traits_type::eof();
}

std::streamsize PseudoTerminal::Writer::xsputn(const char* bytes, std::streamsize count) {
  return writeAll(descriptor_, bytes, static_cast<std::size_t>(count)) ? count : 0;
}

}  // namespace zelk::testing
