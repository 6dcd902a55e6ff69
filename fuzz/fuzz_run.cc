// The whole run on each input, four times: entry by entry in table order, and by the writer with
// one thread and with several, each into its own output folder one level below a fresh folder
// that holds the package, and once more with the package fed through a pipe, which is held in
// memory rather than read where it lies; all four must agree. Afterwards the folder may hold only
// the package, the output folders' parent and what lies beneath the output folders, with no
// symbolic link anywhere; the console must show exactly the lines the package calls for (at most
// one on standard error, at most two on standard output), and the status must be 0 or 1.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extract/extract_walk.h"
#include "fuzz/input_limits.h"
#include "stfs/file_table.h"
#include "tool/run.h"

namespace {
namespace fs = std::filesystem;

void require(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "fuzz_run: %s\n", what);
  __builtin_trap();
}

// What the console may show for one input, worked out from the package in memory.
struct Expected {
  bool worthRunning = true;
  std::string rejection;  // the whole line when the package is rejected or its table unreadable
  std::string titleLine;  // otherwise
  std::set<std::string> names;  // entry names as printed: up to their first zero byte
};

std::string titleLineOf(std::uint32_t titleId, std::size_t entryCount) {
  std::array<char, 64> line;
  const int length = std::snprintf(line.data(), line.size(), "Title %08X, %zu entries\n",
                                   static_cast<unsigned>(titleId), entryCount);
  return std::string(line.data(), static_cast<std::size_t>(length));
}

// Also skips inputs that would only repeat work already covered, at great cost (input_limits.h).
Expected expectFor(const std::uint8_t* data, std::size_t size, const std::string& packageArgument) {
  Expected expected;
  const zelk::LoadOutcome loaded =
      zelk::loadPackageFromMemory(zelk::platform::PageBuffer(data, data + size));
  if (loaded.status != zelk::LoadStatus::Accepted) {
    expected.rejection = packageArgument + ": " + std::string(loaded.reason) + "\n";
    return expected;
  }
  expected.worthRunning = zelk::fuzz::tableWithinLimits(*loaded.package);
  if (!expected.worthRunning) return expected;
  const auto entries = zelk::readFileTable(*loaded.package);
  if (!entries) {
    expected.rejection = packageArgument + ": bad file table\n";
    return expected;
  }
  expected.worthRunning = zelk::fuzz::entriesWithinLimits(*entries);
  expected.titleLine = titleLineOf(loaded.package->header().titleId, entries->size());
  for (const zelk::FileEntry& entry : *entries) {
    expected.names.emplace(entry.name.substr(0, entry.name.find('\0')));
  }
  return expected;
}

fs::path makeFreshFolder() {
  std::string pattern = (fs::temp_directory_path() / "zelk-fuzz-XXXXXX").string();
  require(mkdtemp(pattern.data()) != nullptr, "can't make a temporary folder");
  return pattern;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// One failure line of the walk. A name may hold newlines, which are printed as they are stored,
// so the line is recognised by its form rather than by counting newlines.
bool isWalkFailureLine(std::string_view err, const Expected& expected,
                       const std::string& outputArgument) {
  if (err.empty() || err.back() != '\n') return false;
  const std::string_view text = err.substr(0, err.size() - 1);
  if (text == "out of memory") return true;
  constexpr std::array<std::string_view, 3> kNamingPrefixes = {
      "unsafe entry name in package: ", "ill-formed UTF-8 entry name in package: ",
      "damaged package: "};
  const auto* prefix = std::ranges::find_if(
      kNamingPrefixes, [&](std::string_view candidate) { return startsWith(text, candidate); });
  if (prefix != kNamingPrefixes.end()) {
    return expected.names.count(std::string(text.substr(prefix->size()))) == 1;
  }
  return startsWith(text, "can't write " + outputArgument + "/");
}

// Exactly one line on standard error for a failure, none for success; on standard output the
// title line and, on success only, the closing line.
void checkConsole(int status, const std::string& out, const std::string& err,
                  const Expected& expected, const std::string& outputArgument) {
  require(status == 0 || status == 1, "status other than 0 or 1");
  if (!expected.rejection.empty()) {
    require(status == 1 && out.empty() && err == expected.rejection,
            "a rejected package without exactly its line");
    return;
  }
  const std::string closing = "Extracted to " + outputArgument + "\n";
  if (status == 0) {
    require(err.empty() && out == expected.titleLine + closing,
            "success without exactly the title and closing lines");
    return;
  }
  require(out == expected.titleLine, "a failure without exactly the title line");
  require(isWalkFailureLine(err, expected, outputArgument),
          "a failure without exactly one line on standard error");
}

// Nothing but the package, the output folders' parent and the output folders' trees; no links.
void checkFolder(const fs::path& folder, const std::vector<std::string>& outputs) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    require(!error, "can't walk the temporary folder");
    require(!it->is_symlink(), "a symbolic link was created");
    const std::string relative = it->path().lexically_relative(folder).string();
    bool allowed = relative == "package" || relative == "parent";
    for (const std::string& output : outputs) {
      allowed = allowed || relative == "parent/" + output ||
                relative.starts_with("parent/" + output + "/");
    }
    if (!allowed) {
      (void)std::fprintf(stderr, "fuzz_run: created outside the output folder: %s\n",
                         relative.c_str());
    }
    require(allowed, "something was created outside the output folder");
  }
  require(!error, "can't walk the temporary folder");
}

// What a run left: its lines with the output folder's own text taken out, its status, its tree.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> tree;  // folders as "<dir>"
};

std::string withoutFolder(std::string line, const std::string& folder) {
  for (std::size_t at; (at = line.find(folder)) != std::string::npos;) {
    line.replace(at, folder.size(), "OUT");
  }
  return line;
}

std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (it->is_directory()) {
      tree[relative] = "<dir>";
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    tree[relative] = bytes.str();
  }
  return tree;
}

RunResult runInto(const std::string& packageArgument, const std::string& outputArgument,
                  const Expected& expected, const zelk::RunOptions& options) {
  std::ostringstream out;
  std::ostringstream err;
  const std::array<const char*, 2> args = {packageArgument.c_str(), outputArgument.c_str()};
  RunResult result;
  result.status = zelk::run(args, out, err, options);
  checkConsole(result.status, out.str(), err.str(), expected, outputArgument);
  result.out = withoutFolder(withoutFolder(out.str(), outputArgument), packageArgument);
  result.err = withoutFolder(withoutFolder(err.str(), outputArgument), packageArgument);
  result.tree = treeOf(outputArgument);
  return result;
}

// Written by several threads, the run must show what writing entry by entry in table order
// shows. Only where a write was refused may entries after the failing one be written already.
void checkSameAsTableOrder(const RunResult& run, const RunResult& reference) {
  require(run.status == reference.status && run.out == reference.out && run.err == reference.err,
          "lines or status differ from writing in table order");
  if (!reference.err.starts_with("can't write")) {
    require(run.tree == reference.tree, "the tree differs from writing in table order");
    return;
  }
  // Files of later entries under way may exist besides, each at a path of its own.
  for (const auto& [relative, contents] : reference.tree) {
    const auto found = run.tree.find(relative);
    require(found != run.tree.end() && found->second == contents,
            "a refused write left other than writing in table order");
  }
}

// The same run with the package fed through a pipe by another thread. The tool may stop reading
// early (a stream that is no package is judged on its first block), so the writer gives up once
// the reading end is closed.
RunResult runFromPipe(const std::uint8_t* data, std::size_t size, const std::string& outputArgument,
                      const zelk::RunOptions& options) {
  std::array<int, 2> ends{};
  require(pipe(ends.data()) == 0, "can't make a pipe");
  std::thread writer([&] {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t put = write(ends[1], data + sent, size - sent);
      if (put <= 0) break;
      sent += static_cast<std::size_t>(put);
    }
    close(ends[1]);
  });
  const std::string pipeArgument = "/proc/self/fd/" + std::to_string(ends[0]);
  const Expected expected = expectFor(data, size, pipeArgument);
  RunResult result = runInto(pipeArgument, outputArgument, expected, options);
  close(ends[0]);
  writer.join();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // A writer whose reader has stopped gets an error, not a signal.
  (void)std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path folder = makeFreshFolder();
  const std::string packageArgument = (folder / "package").string();
  const Expected expected = expectFor(data, size, packageArgument);
  if (!expected.worthRunning) {
    fs::remove(folder);
    return 0;
  }
  fs::create_directory(folder / "parent");
  {
    std::ofstream package(packageArgument, std::ios::binary);
    package.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(package.good(), "can't write the package file");
  }

  const std::vector<std::string> outputs = {"out", "one", "several", "piped"};
  const auto outputPath = [&](std::size_t i) { return (folder / "parent" / outputs[i]).string(); };
  const zelk::RunOptions inTableOrder{.walk = &zelk::extractEntriesInTableOrder};
  const zelk::RunOptions several{.workers = 4};
  const RunResult reference = runInto(packageArgument, outputPath(0), expected, inTableOrder);
  checkSameAsTableOrder(runInto(packageArgument, outputPath(1), expected, {}), reference);
  checkSameAsTableOrder(runInto(packageArgument, outputPath(2), expected, several), reference);
  checkSameAsTableOrder(runFromPipe(data, size, outputPath(3), {}), reference);
  checkFolder(folder, outputs);

  std::error_code error;
  fs::remove_all(folder, error);
  require(!error, "can't remove the temporary folder");
  return 0;
}
