// `zelk extract` with members of each input: the input is a package, and the members, excludes
// and strip count are drawn from it, most of them from its own entries' paths, some of those
// turned into patterns (a name made `*`, a character `?`, `**/` before the last name, `./` and
// `//` in front). The run goes into a folder entry by entry in table order and by several
// writers, which must agree in lines, status and tree; and once with -O, which must write
// nothing to disk. Afterwards the folder may hold only the package, the output folders' parent
// and what lies beneath the output folders, with no symbolic link anywhere, and every status must
// be 0 or 1.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "extract/entry_path.h"
#include "extract/extract_walk.h"
#include "fuzz/input_limits.h"
#include "stfs/file_table.h"
#include "tool/zelk_run.h"

namespace {
namespace fs = std::filesystem;

void require(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "fuzz_members: %s\n", what);
  __builtin_trap();
}

// The same draws for the same input, so that a finding replays.
class Draws {
 public:
  Draws(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001B3u;
  }
  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : next() % bound; }

 private:
  std::uint64_t state_ = 0xCBF29CE484222325u;
};

// Each entry's path: its stored names joined by '/'.
std::vector<std::string> pathsOf(const zelk::EntryList& entries) {
  const zelk::EntriesByIndex byIndex = zelk::buildEntriesByIndex(entries);
  std::vector<std::string> paths;
  const std::size_t count = std::min<std::size_t>(entries.size(), 4096);
  for (std::size_t i = 0; i < count; ++i) {
    const zelk::EntryNameChain chain = zelk::entryNameChain(entries[i], byIndex);
    std::string path;
    for (std::size_t name = 0; name < chain.length; ++name) {
      if (name > 0) path.push_back('/');
      path.append(chain.entries[name]->name);
    }
    paths.push_back(path);
  }
  return paths;
}

// A path made into a pattern that still matches it, or one that may match nothing.
std::string patternOf(std::string path, Draws& draws) {
  switch (draws.below(7)) {
    case 0: {
      const std::size_t slash = path.rfind('/');
      return slash == std::string::npos ? "*" : path.substr(0, slash) + "/*";
    }
    case 1:
      if (!path.empty()) path[draws.below(path.size())] = '?';
      return path;
    case 2: {
      const std::size_t slash = path.rfind('/');
      return "**/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    }
    case 3:
      return ".//" + path + "/";
    case 4:
      return path.substr(0, draws.below(path.size() + 1));
    case 5:
      return "[!a]*";
    default:
      return path;
  }
}

struct Choice {
  std::vector<std::string> members;
  std::vector<std::string> options;
};

Choice drawChoice(const std::vector<std::string>& paths, Draws& draws) {
  Choice choice;
  const auto drawn = [&] {
    if (paths.empty() || draws.below(8) == 0) return std::string("nothing/here");
    return patternOf(paths[draws.below(paths.size())], draws);
  };
  const std::size_t members = draws.below(4);
  for (std::size_t i = 0; i < members; ++i) choice.members.push_back(drawn());
  if (draws.below(3) == 0) choice.options.push_back("--exclude=" + drawn());
  if (const std::size_t strip = draws.below(4); strip > 0) {
    choice.options.push_back("--strip-components=" + std::to_string(strip - 1));
  }
  return choice;
}

fs::path makeFreshFolder() {
  std::string pattern = (fs::temp_directory_path() / "zelk-fuzz-XXXXXX").string();
  require(mkdtemp(pattern.data()) != nullptr, "can't make a temporary folder");
  return pattern;
}

std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    require(!it->is_symlink(), "a symbolic link was created");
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

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> tree;
};

std::string withoutText(std::string line, const std::string& text) {
  for (std::size_t at; (at = line.find(text)) != std::string::npos;) {
    line.replace(at, text.size(), "OUT");
  }
  return line;
}

RunResult runExtract(const std::string& package, const std::string& folder, const Choice& choice,
                     const zelk::ExtractSettings& settings) {
  std::vector<std::string> args = {"extract"};
  if (folder.empty()) args.push_back("-O");
  args.insert(args.end(), choice.options.begin(), choice.options.end());
  args.push_back(package);
  if (!folder.empty()) args.push_back(folder);
  args.push_back("--");
  args.insert(args.end(), choice.members.begin(), choice.members.end());
  std::vector<const char*> argv(args.size());
  std::transform(args.begin(), args.end(), argv.begin(),
                 [](const std::string& arg) { return arg.c_str(); });
  std::ostringstream out;
  std::ostringstream err;
  zelk::ZelkOptions options;
  options.extract = settings;
  RunResult result;
  result.status = zelk::runZelk(argv, out, err, options);
  require(result.status == 0 || result.status == 1, "status other than 0 or 1");
  if (folder.empty()) {
    result.out = out.str();
    result.err = err.str();
    return result;
  }
  result.out = withoutText(out.str(), folder);
  result.err = withoutText(err.str(), folder);
  result.tree = treeOf(folder);
  return result;
}

// Only where a write was refused may entries after the failing one be written already.
void checkSameAsTableOrder(const RunResult& run, const RunResult& reference) {
  require(run.status == reference.status && run.out == reference.out && run.err == reference.err,
          "lines or status differ from writing in table order");
  if (reference.err.find("can't write") == std::string::npos) {
    require(run.tree == reference.tree, "the tree differs from writing in table order");
    return;
  }
  for (const auto& [relative, contents] : reference.tree) {
    const auto found = run.tree.find(relative);
    require(found != run.tree.end() && found->second == contents,
            "a refused write left other than writing in table order");
  }
}

// Nothing but the package, the output folders' parent and the output folders' trees.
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
      (void)std::fprintf(stderr, "fuzz_members: created outside the output folder: %s\n",
                         relative.c_str());
    }
    require(allowed, "something was created outside the output folder");
  }
  require(!error, "can't walk the temporary folder");
}

// The paths to draw members from, or nothing when the input is not worth the run.
std::optional<std::vector<std::string>> pathsToDraw(const std::uint8_t* data, std::size_t size) {
  const zelk::LoadOutcome loaded =
      zelk::loadPackageFromMemory(zelk::platform::PageBuffer(data, data + size));
  if (loaded.status != zelk::LoadStatus::Accepted) return std::vector<std::string>{};
  if (!zelk::fuzz::tableWithinLimits(*loaded.package)) return std::nullopt;
  const auto entries = zelk::readFileTable(*loaded.package);
  if (!entries) return std::vector<std::string>{};
  if (!zelk::fuzz::entriesWithinLimits(*entries)) return std::nullopt;
  return pathsOf(*entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::vector<std::string>> paths = pathsToDraw(data, size);
  if (!paths) return 0;
  Draws draws(data, size);
  const Choice choice = drawChoice(*paths, draws);

  const fs::path folder = makeFreshFolder();
  const std::string package = (folder / "package").string();
  fs::create_directory(folder / "parent");
  {
    std::ofstream written(package, std::ios::binary);
    written.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(written.good(), "can't write the package file");
  }
  const std::vector<std::string> outputs = {"one", "several"};
  const auto outputPath = [&](std::size_t i) { return (folder / "parent" / outputs[i]).string(); };
  zelk::ExtractSettings inTableOrder;
  inTableOrder.walk = &zelk::extractEntriesInTableOrder;
  zelk::ExtractSettings several;
  several.workers = 4;
  const RunResult reference = runExtract(package, outputPath(0), choice, inTableOrder);
  checkSameAsTableOrder(runExtract(package, outputPath(1), choice, several), reference);
  const RunResult toOutput = runExtract(package, "", choice, {});
  // What -O says of the choice is what the walk into a folder said, but for the lines that only
  // a folder has.
  require(toOutput.err.find("can't write") == std::string::npos,
          "-O could not write though it writes no file");
  require(!reference.err.empty() || (toOutput.err.empty() && toOutput.status == 0),
          "-O failed where the walk into a folder did not");
  checkFolder(folder, outputs);

  std::error_code error;
  fs::remove_all(folder, error);
  require(!error, "can't remove the temporary folder");
  return 0;
}
