// Temporary folders and child processes on POSIX.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace zelk::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zelk-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// What the child needs besides the options: where its streams go.
struct ChildStreams {
  std::string outPath;
  std::string errPath;
  int input[2] = {-1, -1};  // a pipe when the options give standard input
  int terminal = -1;        // the controlling side of a pseudo-terminal for standard error
  std::string terminalName;
  int readerGone = -1;  // the writing end of a pipe with no reader, for standard output
  std::string scratch;  // a folder of the child's own, gone with the run
};

// Standard output as the options ask; -1 for a closed one.
int openStandardOutput(const ProcessOptions& options, const ChildStreams& streams) {
  switch (options.standardOutput) {
    case StandardOutput::Captured:
      return open(streams.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    case StandardOutput::Full:
      return open("/dev/full", O_WRONLY);
    case StandardOutput::ReaderGone:
      return streams.readerGone;
    case StandardOutput::Closed:
      return -1;
  }
  return -1;
}

// Signals at their defaults and the limits the options ask for; false when one cannot be set.
bool startAsFromAShell(const ProcessOptions& options) {
  // Ignored signals stay ignored across exec, and this process ignores SIGPIPE while it feeds
  // standard input: the child must meet both as any program started from a shell does.
  if (signal(SIGPIPE, SIG_DFL) == SIG_ERR || signal(SIGXFSZ, SIG_DFL) == SIG_ERR) return false;
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (options.addressSpaceLimit) {
    const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  }
  if (options.fileSizeLimit) {
    const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  }
  return true;
}

// In a build that counts coverage, the counts a child writes at its exit go beneath `scratch`
// when its file size is limited: the limit would cut the shared files short, spoiling every
// later count. Elsewhere the variable means nothing.
void countApartWhenLimited(const ProcessOptions& options, const ChildStreams& streams) {
  if (options.fileSizeLimit) setenv("GCOV_PREFIX", streams.scratch.c_str(), 1);
}

// In the forked child, when the options ask for it: nothing of this process's open beyond the
// standard streams, so that the limit means the same in every run, and then the limit.
void limitOpenFiles(const ProcessOptions& options) {
  if (!options.openFileLimit) return;
  const rlimit limit{*options.openFileLimit, *options.openFileLimit};
  if (close_range(3, ~0U, 0) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
}

// In the forked child: streams, working folder and limits set up, then the program. Never
// returns; a step that fails ends the child with status 126.
[[noreturn]] void execChild(const std::string& program, std::vector<char*>& argv,
                            const ProcessOptions& options, const ChildStreams& streams) {
  const bool outClosed = options.standardOutput == StandardOutput::Closed;
  const int out = openStandardOutput(options, streams);
  const int err = options.standardErrorOnTerminal
                      ? open(streams.terminalName.c_str(), O_RDWR | O_NOCTTY)
                      : open(streams.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (options.standardErrorOnTerminal) {
    termios mode{};
    if (err < 0 || tcgetattr(err, &mode) != 0) _exit(126);
    cfmakeraw(&mode);  // no newline translation: the bytes arrive as written
    if (tcsetattr(err, TCSANOW, &mode) != 0) _exit(126);
    close(streams.terminal);
  }
  if ((out < 0 && !outClosed) || err < 0 || dup2(err, 2) < 0) _exit(126);
  if (outClosed ? close(1) != 0 : dup2(out, 1) < 0) _exit(126);
  const int in = options.standardInput ? streams.input[0] : open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0) _exit(126);
  if (options.standardInput) close(streams.input[1]);
  if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
    _exit(126);
  }
  if (!startAsFromAShell(options)) _exit(126);
  countApartWhenLimited(options, streams);
  limitOpenFiles(options);
  execv(program.c_str(), argv.data());
  _exit(127);
}

void feedInput(int input, const std::string& bytes) {
  // The child may stop reading early; a broken pipe must end the feeding, not this process.
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) throw std::runtime_error("can't ignore SIGPIPE");
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t put = write(input, bytes.data() + sent, bytes.size() - sent);
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
  close(input);
}

// Read while the child runs; the read fails once its end of the terminal is closed.
std::string readTerminal(int terminal) {
  std::string bytes;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t got = read(terminal, chunk.data(), chunk.size());
    if (got <= 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  close(terminal);
  return bytes;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  TempDir capture;
  ChildStreams streams;
  streams.outPath = (capture / "stdout").string();
  streams.errPath = (capture / "stderr").string();
  streams.scratch = (capture / "counts").string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  std::transform(args.begin(), args.end(), std::back_inserter(argv),
                 [](const std::string& arg) { return const_cast<char*>(arg.c_str()); });
  argv.push_back(nullptr);

  if (options.standardInput && pipe(streams.input) != 0) throw std::runtime_error("pipe failed");
  if (options.standardOutput == StandardOutput::ReaderGone) {
    int output[2] = {-1, -1};
    if (pipe(output) != 0) throw std::runtime_error("pipe failed");
    close(output[0]);
    streams.readerGone = output[1];
  }
  if (options.standardErrorOnTerminal) {
    streams.terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (streams.terminal < 0 || grantpt(streams.terminal) != 0 || unlockpt(streams.terminal) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    streams.terminalName = ptsname(streams.terminal);
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) execChild(program, argv, options, streams);
  if (streams.readerGone >= 0) close(streams.readerGone);
  if (options.standardInput) {
    close(streams.input[0]);
    feedInput(streams.input[1], *options.standardInput);
  }
  const std::string terminalBytes =
      options.standardErrorOnTerminal ? readTerminal(streams.terminal) : std::string();
  int waitStatus = 0;
  while (waitpid(child, &waitStatus, 0) < 0) {
  }
  ProcessResult result;
  result.out = readBytes(streams.outPath);
  result.err = options.standardErrorOnTerminal ? terminalBytes : readBytes(streams.errPath);
  if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) result.signal = WTERMSIG(waitStatus);
  return result;
}

std::string toolPath() { return ZELK_EXTRACT_PATH; }

ProcessResult runTool(const std::vector<std::string>& args, const ProcessOptions& options) {
  return runProcess(toolPath(), args, options);
}

ProcessResult runToolFedBy(const std::string& shellCommand, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
  return runProgramFedBy(toolPath(), shellCommand, args, options);
}

std::string zelkPath() { return ZELK_PATH; }

ProcessResult runProgramFedBy(const std::string& program, const std::string& shellCommand,
                              const std::vector<std::string>& args, const ProcessOptions& options) {
  std::vector<std::string> shellArgs = {"-c", shellCommand + " | \"$0\" \"$@\"", program};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return runProcess("/bin/sh", shellArgs, options);
}

}  // namespace zelk::testing
