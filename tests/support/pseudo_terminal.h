// A pseudo-terminal of the test's own, POSIX only: its window has the width the test gives it,
// it passes bytes unchanged (raw mode), and its controlling side is read in the background, so
// that a program writing to it never waits for the test.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace zelk::testing {

class PseudoTerminal {
 public:
  explicit PseudoTerminal(unsigned short columns);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The terminal's side, which a program writes to.
  int descriptor() const { return terminal_; }
  // Writes go straight to the terminal's side, unbuffered, as std::cerr's do.
  std::ostream& stream() { return stream_; }
  // Closes the terminal's side and yields every byte written to it.
  std::string closeAndRead();

 private:
  class Writer : public std::streambuf {
   public:
    explicit Writer(int descriptor) : descriptor_(descriptor) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;

   private:
    int descriptor_;
  };

  int controller_ = -1;
  int terminal_ = -1;
  std::string read_;
  std::thread reader_;
  Writer writer_;
  std::ostream stream_;
};

}  // namespace zelk::testing
