// Bytes written in order to somewhere that may refuse them: standard output, for the contents
// that `zelk extract -O` writes there.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace zelk::platform {

class ByteSink {
 public:
  ByteSink() = default;
  virtual ~ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  // False when the bytes could not all be written: what went before them stays written.
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

// Standard output, its bytes exactly as written (no newline becomes a carriage return and a
// newline on Windows). A full disk, a closed stream or a pipe whose reader has gone (with
// makeRefusedWritesFail, refused_writes.h) is a write that fails, never the end of the process.
std::unique_ptr<ByteSink> standardOutputBytes();

}  // namespace zelk::platform
