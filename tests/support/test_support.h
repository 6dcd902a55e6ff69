// Shared helpers for the tests: fresh temporary folders, running the built tool as a process,
// and reading back the tree it created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builder/package_builder.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZELK_UNDER_SANITIZER 1
#define ZELK_UNDER_ADDRESS_SANITIZER 1
#elif defined(__SANITIZE_THREAD__)
#define ZELK_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_UNDER_SANITIZER 1
#define ZELK_UNDER_ADDRESS_SANITIZER 1
#elif __has_feature(thread_sanitizer)
#define ZELK_UNDER_SANITIZER 1
#endif
#endif

namespace zelk::testing {

// The tool built with AddressSanitizer or ThreadSanitizer reserves terabytes of shadow address
// space at start-up, so it cannot run under an address-space limit at all.
#ifdef ZELK_UNDER_SANITIZER
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// The AddressSanitizer build checks undefined behaviour too, and its check of a call through an
// object of a class with virtual functions tests memory through a pipe of its own: a process out
// of descriptors cannot make one, and the check then reports an "invalid vptr" that is not there.
// So under a real descriptor limit only the ThreadSanitizer build runs the tool.
#ifdef ZELK_UNDER_ADDRESS_SANITIZER
inline constexpr bool kChecksNeedDescriptors = true;
inline constexpr const char* kChecksNeedDescriptorsReason =
    "the undefined-behaviour checks need descriptors of their own (a pipe to test memory "
    "through), and report an invalid vptr without them";
#else
inline constexpr bool kChecksNeedDescriptors = false;
inline constexpr const char* kChecksNeedDescriptorsReason = "";
#endif

// A new, empty folder under the system's temporary folder, removed with everything in it when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, if any
};

// Where the child's standard output goes. Only a captured one is read back.
enum class StandardOutput {
  Captured,
  Full,        // /dev/full: every write fails with ENOSPC
  Closed,      // no descriptor 1 at all
  ReaderGone,  // a pipe whose reading end was closed before the child started
};

// The child starts with SIGPIPE and SIGXFSZ at their defaults, as from a shell, whatever this
// process does with them.
struct ProcessOptions {
  std::filesystem::path workingDirectory;          // default: the current one
  std::optional<std::uint64_t> addressSpaceLimit;  // RLIMIT_AS in bytes
  std::optional<std::uint64_t> fileSizeLimit;      // RLIMIT_FSIZE in bytes, as `ulimit -f` sets it
  StandardOutput standardOutput = StandardOutput::Captured;
  // RLIMIT_NOFILE: the highest descriptor number the child may open, plus one. The child starts
  // with its three standard streams only.
  std::optional<std::uint64_t> openFileLimit;
  // Standard error on a pseudo-terminal in raw mode, as an interactive user sees it.
  bool standardErrorOnTerminal = false;
  // Fed to standard input through a pipe; default: /dev/null.
  std::optional<std::string> standardInput;
};

// Runs `program` with `args` (no shell) and collects both streams and the exit status.
// Core dumps are turned off for the child. On Windows the arguments are UTF-8, passed on as the
// wide command line, and a process that ends by an exception reports it as `signal` 1.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The built zelk_extract.
std::string toolPath();

// Runs the built zelk_extract.
ProcessResult runTool(const std::vector<std::string>& args, const ProcessOptions& options = {});

// Runs the built zelk_extract with its standard input a pipe fed by `shellCommand` (POSIX only).
ProcessResult runToolFedBy(const std::string& shellCommand, const std::vector<std::string>& args,
                           const ProcessOptions& options = {});

// The built zelk, the second program.
std::string zelkPath();

// Runs `program` with its standard input a pipe fed by `shellCommand` (POSIX only).
ProcessResult runProgramFedBy(const std::string& program, const std::string& shellCommand,
                              const std::vector<std::string>& args,
                              const ProcessOptions& options = {});

// Every path below `root`, relative to it: folders map to "<dir>", files to their bytes, and
// FIFOs, sockets and devices to "<fifo>", "<socket>" and "<device>" (they are never opened).
std::map<std::string, std::string> readTree(const std::filesystem::path& root);

// The bytes of the file at `path`; empty when it cannot be read.
std::string readBytes(const std::filesystem::path& path);

// Builds the package and writes it to `path`.
void writePackage(const std::filesystem::path& path, const builder::PackagePlan& plan);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace zelk::testing
