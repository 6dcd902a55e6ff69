// For the plan's own tests: a package built from a few entries by the package builder, held in
// memory and planned as the walk plans it, with places shown as paths.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/package_builder.h"
#include "extract/extraction_plan.h"
#include "stfs/file_table.h"
#include "tests/support/reader_oracle.h"

namespace zelk::testing {

class PlannedPackage {
 public:
  explicit PlannedPackage(std::vector<builder::EntryPlan> entries) {
    builder::PackagePlan package = builder::conPackage();
    package.entries = std::move(entries);
    const builder::Bytes bytes = builder::buildPackage(package);
    loaded_.emplace(oracle::loadBytes(bytes));
    if (loaded_->status != LoadStatus::Accepted) {
      ADD_FAILURE() << "package not accepted";
      return;
    }
    table_ = readFileTable(*loaded_->package);
    if (!table_) {
      ADD_FAILURE() << "file table not read";
      return;
    }
    const EntryList& table = *table_;
    byIndex_ = buildEntriesByIndex(table);
    plan_.emplace(planExtraction(table, byIndex_, *loaded_->package, "out"));
  }
  // The plan views the entry list kept here.
  PlannedPackage(const PlannedPackage&) = delete;
  PlannedPackage& operator=(const PlannedPackage&) = delete;

  bool planned() const { return plan_.has_value(); }
  const ExtractionPlan& plan() const { return *plan_; }

  // The names of a place joined with '/' on every platform; "" for the output folder itself.
  std::string pathOf(PlaceId place) const {
    std::string path;
    const PlaceNames names = plan_->namesOf(place);  // all() views it
    for (const std::string_view name : names.all()) {
      if (!path.empty()) path.push_back('/');
      path.append(name);
    }
    return path;
  }

  // The path of each planned entry, in plan order.
  std::vector<std::string> entryPaths() const {
    std::vector<std::string> paths;
    std::transform(plan_->entries.begin(), plan_->entries.end(), std::back_inserter(paths),
                   [this](const PlannedEntry& entry) { return pathOf(entry.place); });
    return paths;
  }

 private:
  std::optional<LoadOutcome> loaded_;  // a package is made only by loading, never assigned
  std::optional<EntryList> table_;
  EntriesByIndex byIndex_;
  std::optional<ExtractionPlan> plan_;
};

// A file whose blocks lie beyond the package.
inline builder::EntryPlan damagedFile(std::string name, std::int16_t parent = -1) {
  builder::EntryPlan entry = builder::file(std::move(name), "x", parent);
  entry.startBlock = 0xFFFFFF;
  return entry;
}

}  // namespace zelk::testing
