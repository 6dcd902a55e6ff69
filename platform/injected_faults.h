// Faults on purpose: a test makes any call of the platform layer to the operating system fail,
// come up short or wait for something of its own, at the use it chooses, where a real file system
// or a real limit would show its fault only in some runs or never on demand. The tool never arms
// it; unarmed, each call pays one relaxed load of a flag.
//
// A test arms it by holding an InjectedFaults for the run, with rules like
//
//   const platform::InjectedFaults faults({{.calls = {IoCall::Write}, .fault = diskFull()}});
//
// which fails the first write with ENOSPC (ERROR_DISK_FULL on Windows). Each rule counts the
// uses of its calls from the moment it is armed, whichever thread makes them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace zelk::platform {

// The calls, by what they do: each POSIX call, then its Windows twin.
enum class IoCall : std::uint8_t {
  OpenPackage,  // open(2) of the package | CreateFileW
  StatPackage,  // fstat(2) of the package | GetFileInformationByHandle (a failure: no folder)
  ReadStream,   // read(2) of a package read to its end | ReadFile
  ReadAt,       // pread(2) of the package | ReadFile at an offset
  CopyRange,    // copy_file_range(2) from the package to an output file | none
  // openat(2) of the output folder, openat2(2) of a folder or a file beneath it (openat(2) where
  // the kernel has no openat2) | CreateFileW of the output folder, NtCreateFile beneath it (which
  // makes folders, too)
  OpenOutput,
  // openat2(2) as a call the kernel or a filter may lack: an error here is its answer before it
  // opens anything (ENOSYS, EPERM), also to the question whether there is one | none
  OpenNoCrossing,
  AskMount,     // statx(2) for mount ids, where openat2 is missing | none
  MakeFolder,   // mkdirat(2), and the output folder's own making | CreateDirectoryW of the latter
  StatOutput,   // fstatat(2), then fstat(2) once open, of an existing file | its handle's facts
  Write,        // writev(2) to an output file | WriteFile
  EmptyFile,    // ftruncate(2) of an existing file to nothing | SetFileInformationByHandle
  RemoveName,   // unlinkat(2) of a file to replace | its delete, or its rename aside
  PlaceSpace,   // fallocate(2) | none
  CutBack,      // ftruncate(2) of a failed file to the bytes written | SetFileInformationByHandle
  CloseOutput,  // close(2) of an output file | CloseHandle
  AskOutput,    // lseek(2), fstatfs(2) of an output file, to split kernel copies | none
  StartThread,  // a new thread (startThread); any fault refuses it
  SpareHandle,  // eventfd(2), then fcntl(2) F_DUPFD, counting spare handles | none: counted only
  SetTime,      // futimens(2) of an output file or folder | SetFileTime
  ReadTime,     // fstat(2) of an output folder for the time it had before the run | GetFileTime
  // renameat2(2) of a staged file to a name where nothing may stand yet (the linkat(2) that
  // stands in where the file system lacks it is OpenOutput's neighbour, not counted) | none
  RenameNew,
};

// What a failing use does: fails with `error` without being made, or is made but asked for no
// more than `most` bytes (0: nothing, as at the end of a file), or, with neither, is made as
// asked (for a rule whose `before` is all it does).
struct Fault {
  int error = 0;  // errno on POSIX, a Win32 error code on Windows (an NT status made of it there)
  std::optional<std::uint64_t> most{};

  std::uint64_t limit(std::uint64_t length) const {
    return most ? std::min(length, *most) : length;
  }
};

// The same refusals named on both platforms (POSIX's EINTR, which Windows lacks, is
// Fault{.error = EINTR}).
Fault ioError();       // EIO | ERROR_IO_DEVICE
Fault diskFull();      // ENOSPC | ERROR_DISK_FULL
Fault accessDenied();  // EACCES | ERROR_ACCESS_DENIED
Fault outOfHandles();  // EMFILE | ERROR_TOO_MANY_OPEN_FILES: the process's own limit
Fault shortCount(std::uint64_t most);

// Bytes of the package, [from, to).
struct PackageSpan {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

inline constexpr std::uint64_t kEveryUse = std::numeric_limits<std::uint64_t>::max();

struct FaultRule {
  std::vector<IoCall> calls{};  // the uses counted: of any of these
  Fault fault{};
  std::uint64_t first = 1;  // the first use that fails, counting from 1
  std::uint64_t count = 1;  // how many uses in a row fail from `first` on; kEveryUse: all
  // For ReadAt and CopyRange: only uses whose bytes of the package touch these are counted.
  std::optional<PackageSpan> touching{};
  // Run at the `first` use, just before the call is made (or refused).
  std::function<void()> before{};
};

// Arms the rules while it lives; one at a time, armed and disarmed between runs only.
class InjectedFaults {
 public:
  explicit InjectedFaults(std::vector<FaultRule> rules);
  ~InjectedFaults();
  InjectedFaults(const InjectedFaults&) = delete;
  InjectedFaults& operator=(const InjectedFaults&) = delete;

  // How many uses the rule `rule` has counted so far, and how many of those it failed: a rule
  // that never applied proves nothing.
  std::uint64_t uses(std::size_t rule = 0) const;
  std::uint64_t applied(std::size_t rule = 0) const;

 private:
  friend std::optional<Fault> seamFault(IoCall call, std::uint64_t offset, std::uint64_t length);

  std::vector<FaultRule> rules_;
  std::vector<std::uint64_t> uses_;  // guarded by the seam's lock, as is applied_
  std::vector<std::uint64_t> applied_;
};

namespace seam {
extern std::atomic<bool> armed;
}  // namespace seam

std::optional<Fault> seamFault(IoCall call, std::uint64_t offset, std::uint64_t length);

// For the platform's own calls: the fault due at this use, if a test armed one. `offset` and
// `length` say which bytes of the package a ReadAt or CopyRange reaches.
inline std::optional<Fault> injectedFault(IoCall call, std::uint64_t offset = 0,
                                          std::uint64_t length = 0) {
  if (!seam::armed.load(std::memory_order_relaxed)) [[likely]] {
    return std::nullopt;
  }
  return seamFault(call, offset, length);
}

}  // namespace zelk::platform
