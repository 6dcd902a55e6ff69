#include "extract/entry_choice.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "extract/entry_path.h"

namespace zelk {

namespace {

// What is known of each entry, as bits.
constexpr std::uint8_t kChosen = 1;    // a member names it, no exclude does, something is left
constexpr std::uint8_t kExcluded = 2;  // an exclude names its path
constexpr std::uint8_t kPlanned = 4;   // chosen, or a directory entry above a chosen one
constexpr std::uint8_t kNeeded = 8;    // not planned, but a planned path takes its name

// The path of a chain as components: the stored names joined by '/', split at each '/'.
void componentsOf(const EntryNameChain& chain, std::vector<std::string_view>& components) {
  components.clear();
  for (std::size_t i = 0; i < chain.length; ++i) {
    std::string_view name = chain.entries[i]->name;
    for (std::size_t slash; (slash = name.find('/')) != std::string_view::npos;) {
      components.push_back(name.substr(0, slash));
      name.remove_prefix(slash + 1);
    }
    components.push_back(name);
  }
}

}  // namespace

// Flags every entry up to the end of a looping table's first cycle by its own path, and the
// entries of later cycles as those a cycle before them, whose names and parents they share.
class EntryChooser {
 public:
  EntryChooser(const EntryList& entries, const EntriesByIndex& entriesByIndex,
               const EntryChoiceRules& rules)
      : entries_(entries),
        entriesByIndex_(entriesByIndex),
        rules_(rules),
        flags_(entries.size(), 0),
        nameCounts_(entries.size(), 0),
        matched_(rules.members.size(), false) {
    const auto& cycle = entries.cycle();
    walked_ = cycle ? std::min(entries.size(), cycle->start + cycle->length) : entries.size();
  }

  ChosenEntries choose() {
    for (std::size_t position = 0; position < walked_; ++position) judge(position);
    repeatCycles(kChosen | kExcluded);
    for (std::size_t position = 0; position < walked_; ++position) {
      if ((flags_[position] & kChosen) != 0) planAbove(position);
    }
    // An entry of a later cycle above a chosen one stands for the one a cycle before it, at the
    // same path: planned, it leaves the list repeating cycle for cycle.
    for (std::size_t position = walked_; position < flags_.size(); ++position) {
      if ((flags_[position] & kPlanned) != 0) flags_[firstOf(position)] |= kPlanned;
    }
    repeatCycles(kChosen | kExcluded | kPlanned);
    for (std::size_t position = 0; position < walked_; ++position) {
      if ((flags_[position] & kPlanned) != 0) markNeeded(position);
    }
    return gather();
  }

 private:
  std::size_t positionOf(const FileEntry* entry) const {
    return static_cast<std::size_t>(entry - entries_.begin());
  }

  // The entry of the first cycle that one of a later cycle repeats.
  std::size_t firstOf(std::size_t position) const {
    const TableCycle& cycle = *entries_.cycle();
    return cycle.start + (position - cycle.start) % cycle.length;
  }

  void repeatCycles(std::uint8_t which) {
    for (std::size_t position = walked_; position < flags_.size(); ++position) {
      const std::size_t first = firstOf(position);
      flags_[position] =
          static_cast<std::uint8_t>((flags_[position] & ~which) | (flags_[first] & which));
      nameCounts_[position] = nameCounts_[first];
    }
  }

  bool excluded() const {
    return std::any_of(rules_.excludes.begin(), rules_.excludes.end(),
                       [&](const PathPattern& exclude) {
                         return exclude.hasSeparator() ? exclude.matchesPathOrAbove(components_)
                                                       : exclude.matchesAnyComponent(components_);
                       });
  }

  void judge(std::size_t position) {
    const FileEntry& entry = entries_[position];
    const EntryNameChain chain = entryNameChain(entry, entriesByIndex_);
    nameCounts_[position] = static_cast<std::uint8_t>(chain.length);
    componentsOf(chain, components_);
    // Each member is tried until it has matched, and then only while no other has chosen the
    // entry: what is asked is whether it names anything at all.
    bool named = rules_.members.empty();
    for (std::size_t i = 0; i < rules_.members.size(); ++i) {
      if (matched_[i] && named) continue;
      if (rules_.members[i].matchesPathOrAbove(components_)) {
        matched_[i] = true;
        named = true;
      }
    }
    const bool out = excluded();
    if (out) flags_[position] |= kExcluded;
    if (named && !out && chain.length > rules_.strip && !(rules_.filesOnly && entry.isDirectory)) {
      flags_[position] |= kChosen;
    }
  }

  // A directory entry above a chosen one is planned, its folder made, unless its own path is
  // excluded or stripping leaves nothing of it. With -O no folder is made at all.
  void planAbove(std::size_t position) {
    flags_[position] |= kPlanned;
    if (rules_.filesOnly) return;
    const EntryNameChain chain = entryNameChain(entries_[position], entriesByIndex_);
    for (std::size_t i = 0; i + 1 < chain.length; ++i) {
      const std::size_t above = positionOf(chain.entries[i]);
      if (chain.entries[i]->isDirectory && nameCounts_[above] > rules_.strip &&
          (flags_[above] & kExcluded) == 0) {
        flags_[above] |= kPlanned;
      }
    }
  }

  // Every entry whose name a planned entry's path takes is in the list, so that the plan finds
  // the same ancestors as the table does.
  void markNeeded(std::size_t position) {
    const EntryNameChain chain = entryNameChain(entries_[position], entriesByIndex_);
    for (std::size_t i = 0; i + 1 < chain.length; ++i) {
      const std::size_t above = positionOf(chain.entries[i]);
      if ((flags_[above] & kPlanned) == 0) flags_[above] |= kNeeded;
    }
  }

  ChosenEntries gather() {
    ChosenEntries chosen;
    const auto& cycle = entries_.cycle();
    std::size_t beforeCycle = 0;
    std::size_t inCycle = 0;
    for (std::size_t position = 0; position < flags_.size(); ++position) {
      if ((flags_[position] & kPlanned) == 0) continue;
      chosen.entries_.add(entries_[position]);
      if (cycle && position < cycle->start) ++beforeCycle;
      if (cycle && position >= cycle->start && position < walked_) ++inCycle;
    }
    chosen.scope_ = {.planned = chosen.entries_.size(), .strip = rules_.strip};
    if (inCycle > 0) chosen.entries_.setCycle({beforeCycle, inCycle});
    for (std::size_t position = 0; position < flags_.size(); ++position) {
      if ((flags_[position] & kNeeded) != 0) chosen.entries_.add(entries_[position]);
    }
    chosen.entriesByIndex_ = buildEntriesByIndex(std::as_const(chosen.entries_));
    for (std::size_t i = 0; i < rules_.members.size(); ++i) {
      if (matched_[i]) continue;
      const bool said =
          std::any_of(chosen.unmatched_.begin(), chosen.unmatched_.end(), [&](std::size_t earlier) {
            return rules_.members[earlier].typed() == rules_.members[i].typed();
          });
      if (!said) chosen.unmatched_.push_back(i);
    }
    return chosen;
  }

  const EntryList& entries_;
  const EntriesByIndex& entriesByIndex_;
  const EntryChoiceRules& rules_;
  std::size_t walked_ = 0;  // the entries judged by their own paths
  std::vector<std::uint8_t> flags_;
  std::vector<std::uint8_t> nameCounts_;  // by position: the names of its path
  std::vector<bool> matched_;             // by member
  std::vector<std::string_view> components_;
};

ChosenEntries chooseEntries(const EntryList& entries, const EntriesByIndex& entriesByIndex,
                            const EntryChoiceRules& rules) {
  return EntryChooser(entries, entriesByIndex, rules).choose();
}

}  // namespace zelk
