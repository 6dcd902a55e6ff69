// Temporary folders and child processes on Windows.
#include <windows.h>

#include <random>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace zelk::testing {
namespace fs = std::filesystem;
namespace {

// The bytes go over unchanged into a char8_t string, which the path constructor takes as UTF-8.
// From a plain char string, Windows would take them in the ANSI code page and spoil other names.
fs::path fromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Quoted so that the child's CommandLineToArgvW, or its C runtime, gets `argument` back exactly.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  // An empty argument has to be quoted too, or it would vanish from the command line. Backslashes
  // alone need no quotes, since they are literal unless a quote follows them.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line.push_back(L'"');
  // A run of backslashes is held back until the character after it is known, as its meaning
  // depends on whether a quote follows.
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote each backslash is doubled and one more escapes the quote, so one backslash
    // and a quote become three backslashes and a quote. Before other characters the run goes out
    // as it was.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  // The closing quote follows this last run, so it is doubled: a folder name with a space and one
  // final backslash ends in two. Undoubled, that backslash would escape the closing quote.
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

// Closes its handle at the end of the scope, also when an exception passes. Both null and
// INVALID_HANDLE_VALUE count as no handle, since runProcess stores null for a job not asked for
// and the invalid value for a closed output.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The TRUE makes the handle inheritable, without which the child could not use it as a stream. The
// caller owns the result.
HANDLE inheritable(const wchar_t* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  HANDLE handle = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("can't open a child's stream");
  return handle;
}

// Limits what the child may commit, the nearest Windows has to an address-space limit.
HANDLE memoryLimitedJob(std::uint64_t limit) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION information{};
  information.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  information.ProcessMemoryLimit = static_cast<SIZE_T>(limit);
  if (job == nullptr || !SetInformationJobObject(job, JobObjectExtendedLimitInformation,
                                                 &information, sizeof information)) {
    throw std::runtime_error("can't limit a child's memory");
  }
  return job;
}

// The writing end of a pipe whose reading end is closed already, inheritable.
HANDLE pipeWithoutReader() {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!CreatePipe(&reader, &writer, &security, 0)) throw std::runtime_error("can't make a pipe");
  // CreatePipe made both ends inheritable. Were this one left open, the child would inherit a
  // reader of its own and its writes would not fail.
  CloseHandle(reader);
  return writer;
}

// Standard output as the options ask. Given no handle, Wine would lend the child a console; an
// invalid one leaves it with none, as a closed stream.
HANDLE standardOutput(const ProcessOptions& options, const fs::path& outPath) {
  switch (options.standardOutput) {
    case StandardOutput::Captured:
      return inheritable(outPath.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
    case StandardOutput::ReaderGone:
      return pipeWithoutReader();
    case StandardOutput::Closed:
      return INVALID_HANDLE_VALUE;
    case StandardOutput::Full:
      break;
  }
  throw std::runtime_error("Windows has no full device");
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("zelk-test-" + std::to_string(random()));
    // False means that the folder exists already, so a name is accepted just when this call made
    // the folder, and two test processes can't share one.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("can't make a temporary folder");
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  if (options.fileSizeLimit) throw std::runtime_error("Windows has no file-size limit");
  if (options.standardErrorOnTerminal || options.standardInput) {
    throw std::runtime_error("not on Windows: a terminal or fed standard input");
  }
  TempDir capture;
  const fs::path outPath = capture / "stdout";
  const fs::path errPath = capture / "stderr";
  std::wstring line;
  appendQuoted(line, fromUtf8(program).native());
  for (const std::string& arg : args) {
    line.push_back(L' ');
    appendQuoted(line, fromUtf8(arg).native());
  }

  ProcessResult result;
  {
    // The handles live in this inner block so that they are closed before the files are read back
    // and before `capture` removes its folder; Windows won't delete a file that is open without
    // delete sharing.
    const OwnedHandle out(standardOutput(options, outPath));
    const OwnedHandle err(inheritable(errPath.c_str(), GENERIC_WRITE, CREATE_ALWAYS));
    const OwnedHandle in(inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
    const OwnedHandle job(options.addressSpaceLimit ? memoryLimitedJob(*options.addressSpaceLimit)
                                                    : nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION child{};
    const std::wstring directory = options.workingDirectory.native();
    // CreateProcessW may write into the command line, hence the mutable data(). The child starts
    // suspended so that it can be put into the job before any of its code runs.
    if (!CreateProcessW(fromUtf8(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &child)) {
      throw std::runtime_error("can't start " + program);
    }
    const OwnedHandle process(child.hProcess);
    const OwnedHandle thread(child.hThread);
    if (job.get() != nullptr) AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());
    // The wait can't deadlock on captured output: it goes to files, which don't fill up as an
    // unread pipe would.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // Exit codes from 0xC0000000 on are exceptions that ended the process, as signals do on POSIX.
    if (code >= 0xC0000000u) {
      // The status keeps its default of -1 here. An access violation, 0xC0000005, gives signal 1
      // and status -1, while exit code 2 gives status 2 and signal 0.
      result.signal = 1;
    } else {
      result.status = static_cast<int>(code);
    }
  }
  // Without Captured no such file was made, and readBytes then returns an empty string.
  result.out = readBytes(outPath);
  result.err = readBytes(errPath);
  return result;
}

namespace {

// The programs are built into the same folder as the tests.
std::string besideTheTests(const char* name) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    // A path that doesn't fit is cut and the buffer's size returned, so just a smaller length
    // means a whole path. The buffer grows from 260 to 520, 1040 and so on.
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  const std::u8string tool = (fs::path(self).parent_path() / name).u8string();
  return std::string(tool.begin(), tool.end());
}

}  // namespace

std::string toolPath() { return besideTheTests(ZELK_EXTRACT_NAME); }

std::string zelkPath() { return besideTheTests(ZELK_NAME); }

ProcessResult runTool(const std::vector<std::string>& args, const ProcessOptions& options) {
  return runProcess(toolPath(), args, options);
}

}  // namespace zelk::testing
