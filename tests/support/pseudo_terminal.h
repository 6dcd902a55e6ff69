// A pseudo-terminal of the test's own, POSIX only: its window has the width the test gives it,
// it passes bytes unchanged (raw mode), and its controlling side is read in the background, so
// that a program writing to it never waits for the test. A program can run on it as a job, as a
// shell with job control runs one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  // Waits until the bytes written to the terminal so far make `seen` true; false when they did
  // not within `bound`, which only a fault should ever reach.
  bool waitUntilRead(const std::function<bool(std::string_view)>& seen, std::chrono::seconds bound);
  // Closes the terminal's side and yields every byte written to it, once every other process
  // holding it has closed it too.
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
  std::mutex readMutex_;
  std::condition_variable readGrew_;
  std::string read_;  // guarded by readMutex_
  std::thread reader_;
  Writer writer_;
  std::ostream stream_;
};

// What became of a job: stopped by a signal, or ended with an exit status or by a signal.
struct JobChange {
  bool stopped = false;
  int status = -1;  // exit status, or -1
  int signal = 0;   // the signal that stopped or ended it
};

// `argv` run as a job on the terminal. A process of the test's stands for the shell: it leads a
// session whose controlling terminal is this one, and the job runs in a process group of its
// own, first in the foreground. The job's standard error is the terminal, its standard input and
// output /dev/null; it writes notices on its descriptor 3 and reads commands from its
// descriptor 4. `ignored` are ignored from its start, as a shell leaves SIGINT for a job that a
// script starts with `&`.
class TerminalJob {
 public:
  TerminalJob(PseudoTerminal& terminal, const std::vector<std::string>& argv,
              const std::vector<int>& ignored = {});
  // Kills what is left of the job, and the shell.
  ~TerminalJob();
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

  void signal(int signal) const;
  void tell(char command) const;
  // False when the job did not write `notice` within `bound`.
  bool waitForNotice(char notice, std::chrono::seconds bound) const;
  // The shell takes the terminal's foreground back, as `bg` leaves it.
  void toBackground() const;
  // The job's next stop or its end; none when neither came within `bound`.
  std::optional<JobChange> nextChange(std::chrono::seconds bound);

 private:
  std::optional<int> askShell(char command, std::chrono::seconds bound) const;

  pid_t shell_ = -1;
  pid_t job_ = -1;
  bool ended_ = false;  // and reaped by the shell
  int toShell_ = -1;
  int fromShell_ = -1;
  int notices_ = -1;
  int commands_ = -1;
};

}  // namespace zelk::testing
