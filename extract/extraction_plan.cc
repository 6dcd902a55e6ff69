#include "extract/extraction_plan.h"

#include <functional>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "extract/entry_path.h"

namespace zelk {
namespace {

// An entry's path is fixed by its own name and its parent slot; so is its name test.
struct PlaceKey {
  std::string_view name;
  std::int16_t parentIndex;
  bool operator==(const PlaceKey&) const = default;
};

struct PlaceKeyHash {
  std::size_t operator()(const PlaceKey& key) const {
    return std::hash<std::string_view>()(key.name) * 31 +
           static_cast<std::size_t>(static_cast<std::uint16_t>(key.parentIndex));
  }
};

// A chain's verdict is fixed by where it starts, how long it is and how it is linked.
using ChainKey = std::tuple<std::uint32_t, std::uint32_t, bool>;

class Planner {
 public:
  Planner(const EntriesByIndex& entriesByIndex, const StfsPackage& package,
          std::string_view outputFolderPath)
      : entriesByIndex_(entriesByIndex), package_(package), outputFolderPath_(outputFolderPath) {}

  // False when the entry ends the plan.
  bool add(const FileEntry& entry, ExtractionPlan& plan) {
    const std::optional<std::uint32_t> path = pathOf(entry, plan);
    if (!path) return false;
    const PlannedEntry planned{&entry, *path};
    if (!entry.isDirectory && !chainIsReadable(entry)) {
      plan.stop = PlanStop::Damaged;
      plan.stopName = entry.name;
      plan.damaged = planned;
      return false;
    }
    plan.entries.push_back(planned);
    return true;
  }

 private:
  std::optional<std::uint32_t> pathOf(const FileEntry& entry, ExtractionPlan& plan) {
    const PlaceKey key{entry.name, entry.parentIndex};
    if (const auto known = pathByPlace_.find(key); known != pathByPlace_.end()) {
      return known->second;
    }
    EntryPathResult result = buildEntryPath(entry, entriesByIndex_, outputFolderPath_);
    if (result.status != EntryPathStatus::Built) {
      plan.stop = result.status == EntryPathStatus::UnsafeName ? PlanStop::UnsafeName
                                                               : PlanStop::IllFormedName;
      plan.stopName = result.badName;
      return std::nullopt;
    }
    std::uint32_t id;
    if (const auto same = pathByText_.find(result.path); same != pathByText_.end()) {
      id = same->second;
    } else {
      id = static_cast<std::uint32_t>(plan.paths.size());
      PlannedPath& stored = plan.paths.emplace_back();
      stored.text = std::move(result.path);
      stored.names = std::move(result.names);
      pathByText_.emplace(stored.text, id);
    }
    pathByPlace_.emplace(key, id);
    return id;
  }

  bool chainIsReadable(const FileEntry& entry) {
    const ChainKey key{entry.startBlock, entry.blockCount, entry.contiguous};
    if (const auto known = chainReadable_.find(key); known != chainReadable_.end()) {
      return known->second;
    }
    const bool readable =
        package_.chainIsReadable(entry.startBlock, entry.blockCount, entry.contiguous);
    chainReadable_.emplace(key, readable);
    return readable;
  }

  const EntriesByIndex& entriesByIndex_;
  const StfsPackage& package_;
  std::string_view outputFolderPath_;
  std::unordered_map<PlaceKey, std::uint32_t, PlaceKeyHash> pathByPlace_;
  std::unordered_map<std::string_view, std::uint32_t> pathByText_;
  std::map<ChainKey, bool> chainReadable_;
};

// Where the output folder ends in a path's text: the names and their separators follow.
std::size_t namesStart(const PlannedPath& path) {
  std::size_t namesLength = path.names.size() - 1;  // the separators between the names
  for (std::string_view name : path.names) namesLength += name.size();
  return path.text.size() - namesLength;
}

// The folders a path needs above it, and, for a directory entry, the path itself.
void addFolderTexts(const PlannedPath& path, bool isFolder,
                    std::unordered_set<std::string_view>& folders) {
  std::size_t end = namesStart(path);
  for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
    end += path.names[i].size();
    folders.insert(std::string_view(path.text).substr(0, end));
    ++end;  // the separator
  }
  if (isFolder) folders.insert(path.text);
}

// Writing files in parallel, after every folder, gives the table-order result unless a file
// stands where a folder is wanted (which of the two wins depends on the order) or a name of one
// full stop lets two different texts name one place.
bool orderCouldShow(const ExtractionPlan& plan) {
  std::vector<bool> holdsFile(plan.paths.size(), false);
  std::vector<bool> holdsFolder(plan.paths.size(), false);
  for (const PlannedEntry& planned : plan.entries) {
    (planned.entry->isDirectory ? holdsFolder : holdsFile)[planned.path] = true;
  }
  std::unordered_set<std::string_view> folders;
  for (std::uint32_t id = 0; id < plan.paths.size(); ++id) {
    for (std::string_view name : plan.paths[id].names) {
      if (name == ".") return true;
    }
    addFolderTexts(plan.paths[id], holdsFolder[id], folders);
  }
  for (std::uint32_t id = 0; id < plan.paths.size(); ++id) {
    if (holdsFile[id] && folders.contains(plan.paths[id].text)) return true;
  }
  return false;
}

}  // namespace

ExtractionPlan planExtraction(std::span<const FileEntry> entries,
                              const EntriesByIndex& entriesByIndex, const StfsPackage& package,
                              std::string_view outputFolderPath) {
  ExtractionPlan plan;
  plan.entries.reserve(entries.size());
  Planner planner(entriesByIndex, package, outputFolderPath);
  for (const FileEntry& entry : entries) {
    if (!planner.add(entry, plan)) break;
  }
  plan.tableOrderOnly = orderCouldShow(plan);
  return plan;
}

}  // namespace zelk
