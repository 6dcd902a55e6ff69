// Standard output, written in large pieces: a listing of millions of entries is millions of
// lines, and a stream write for each would cost more than working them out.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace zelk {

class OutputLines {
 public:
  explicit OutputLines(std::ostream& out) : out_(out) {}
  OutputLines(const OutputLines&) = delete;
  OutputLines& operator=(const OutputLines&) = delete;
  // Lines not flushed are dropped: a run cut short by running out of memory leaves no part of a
  // line behind.
  ~OutputLines() = default;

  // Where lines are appended, whole, before lineDone.
  std::string& text() { return held_; }

  // Passes the lines held on once they fill a piece. False once the stream has refused a write
  // (a full disk, a pipe whose reader has gone): nothing more can reach it.
  bool lineDone() {
    if (held_.size() >= kPiece) flush();
    return !out_.fail();
  }

  // Passes on every line held; false once the stream has refused a write.
  bool flush();

 private:
  static constexpr std::size_t kPiece = std::size_t{64} * 1024;

  std::ostream& out_;
  std::string held_;
};

}  // namespace zelk
