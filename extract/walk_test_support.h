// What the walk's tests share: a package built by the builder and extracted in-process, the
// outcome as a value to compare, and the comparison of each walk with writing entry by entry.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "builder/package_builder.h"
#include "extract/extract_walk.h"
#include "stfs/file_table.h"
#include "stfs/stfs_package.h"

namespace zelk::testing {

using Tree = std::map<std::string, std::string>;

// The substance of the walk's one line and its status.
struct Extraction {
  ExtractStatus status = ExtractStatus::Extracted;
  std::optional<ExtractFailure> failure;
  bool operator==(const Extraction&) const = default;
};

void PrintTo(const Extraction& extraction, std::ostream* os);

inline Extraction finished() { return {}; }
Extraction failed(FailureKind kind, std::size_t entry, std::string text);

using Walk = decltype(&extractEntries);

// The package as the driver would load it, from the built bytes on, with its entry list; a test
// failure when it is not accepted or its table not read.
class BuiltPackage {
 public:
  explicit BuiltPackage(const builder::PackagePlan& plan);
  BuiltPackage(const BuiltPackage&) = delete;
  BuiltPackage& operator=(const BuiltPackage&) = delete;

  bool ready() const { return entries_.has_value(); }
  const StfsPackage& package() const { return *loaded_.package; }
  const EntryList& entries() const { return *entries_; }
  const EntriesByIndex& entriesByIndex() const { return entriesByIndex_; }

 private:
  LoadOutcome loaded_;
  std::optional<EntryList> entries_;
  EntriesByIndex entriesByIndex_;
};

// The walk's whole result; the output folder text doubles as its path, which is what conversion
// makes of well-formed text.
ExtractResult extractResult(const builder::PackagePlan& package, const std::string& outputFolder,
                            const ExtractOptions& options = {}, Walk walk = &extractEntries);

Extraction extractPackage(const builder::PackagePlan& package, const std::string& outputFolder,
                          const ExtractOptions& options = {}, Walk walk = &extractEntries);

builder::PackagePlan conWith(std::vector<builder::EntryPlan> entries);

// Relative path text written with '/', in the platform's own separators.
std::string native(std::string path);

void writeText(const std::filesystem::path& path, const std::string& text);

using ExtractedTree = std::pair<Extraction, Tree>;

// Extracts into a fresh folder that holds `existing` beneath out already; a failure's text
// carries the folder's own text as OUT, since it differs from run to run.
ExtractedTree extractInto(const std::vector<builder::EntryPlan>& entries, const Tree& existing,
                          const ExtractOptions& options, Walk walk = &extractEntries);
ExtractedTree extractInto(const builder::PackagePlan& package, const Tree& existing,
                          const ExtractOptions& options, Walk walk = &extractEntries);

// Entry by entry in table order, every file entry written: what the user must see.
inline ExtractedTree extractEveryEntryInto(const std::vector<builder::EntryPlan>& entries,
                                           const Tree& existing) {
  return extractInto(entries, existing, {}, &extractEntriesInTableOrder);
}

// The outcome must be the table-order walk's; so must the tree, except that after a file that
// could not be created the files of entries after the failing one may exist besides, with their
// folders. What -k found at a file's path leaves the tree exactly the table-order walk's.
void expectSameAsTableOrder(const ExtractedTree& run, const ExtractedTree& inOrder,
                            const char* how);

}  // namespace zelk::testing
