/*
 * Builds a package from a plan, runs a chosen walk over it and reduces the outcome to values that
 * tests can compare. BuiltPackage loads the bytes and reads the table, extractResult runs the walk
 * on it, and extractPackage keeps only status and failure. extractInto adds a temporary folder
 * with prepared contents and reads the tree back afterwards. expectSameAsTableOrder then holds one
 * such outcome against that of the table-order walk.
 */
#include "extract/walk_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/path_rules.h"
#include "tests/support/reader_oracle.h"
#include "tests/support/test_support.h"

namespace zelk::testing {

namespace fs = std::filesystem;

namespace {

const char* kindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::UnsafeName:
      return "unsafe name";
    case FailureKind::IllFormedName:
      return "ill-formed name";
    case FailureKind::Damaged:
      return "damaged";
    case FailureKind::CannotWrite:
      return "cannot write";
    case FailureKind::Exists:
      return "exists";
  }
  return "?";
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup when a comparison fails. A status that
// contradicts the failure gets wording of its own, such as "{extracted, yet: ", so that the
// mismatch shows in the message.
void PrintTo(const Extraction& extraction, std::ostream* os) {
  if (!extraction.failure) {
    *os << (extraction.status == ExtractStatus::Extracted ? "{extracted}" : "{failed, no failure}");
    return;
  }
  *os << (extraction.status == ExtractStatus::Failed ? "{failed: " : "{extracted, yet: ")
      << kindName(extraction.failure->kind) << ", entry " << extraction.failure->entry << ", "
      << ::testing::PrintToString(extraction.failure->text) << "}";
}

Extraction failed(FailureKind kind, std::size_t entry, std::string text) {
  return {ExtractStatus::Failed, ExtractFailure{kind, entry, std::move(text)}};
}

namespace {

LoadOutcome loadBytes(const builder::Bytes& bytes) { return oracle::loadBytes(bytes); }

}  // namespace

BuiltPackage::BuiltPackage(const builder::PackagePlan& plan)
    : loaded_(loadBytes(builder::buildPackage(plan))) {
  // Either early return leaves entries_ empty, which is what ready() reports; package() and
  // entries() may be used only after that check. ADD_FAILURE is used because GoogleTest's fatal
  // assertions cannot stand in a constructor.
  if (loaded_.status != LoadStatus::Accepted) {
    ADD_FAILURE() << "package not accepted";
    return;
  }
  entries_ = readFileTable(*loaded_.package);
  if (!entries_) {
    ADD_FAILURE() << "file table not read";
    return;
  }
  entriesByIndex_ = buildEntriesByIndex(entries());
}

ExtractResult extractResult(const builder::PackagePlan& package, const std::string& outputFolder,
                            const ExtractOptions& options, Walk walk) {
  const BuiltPackage built(package);
  // The constructor has already recorded the test failure, so this returns ahead of the
  // consistency check below, which a failed status without a failure would not meet.
  if (!built.ready()) return {ExtractStatus::Failed, std::nullopt, {}, {}, {}, {}};
  ExtractResult result =
      walk(built.entries(), built.entriesByIndex(), built.package(), outputFolder, options);
  // The one line tells the first failure; there is one exactly when the walk failed.
  EXPECT_EQ(result.status == ExtractStatus::Failed, result.failure.has_value());
  return result;
}

Extraction extractPackage(const builder::PackagePlan& package, const std::string& outputFolder,
                          const ExtractOptions& options, Walk walk) {
  ExtractResult result = extractResult(package, outputFolder, options, walk);
  return {result.status, std::move(result.failure)};
}

builder::PackagePlan conWith(std::vector<builder::EntryPlan> entries) {
  builder::PackagePlan package = builder::conPackage();
  package.entries = std::move(entries);
  return package;
}

std::string native(std::string path) {
  std::replace(path.begin(), path.end(), '/', platform::pathSeparator());
  return path;
}

void writeText(const fs::path& path, const std::string& text) {
  // Binary mode keeps newlines as given on Windows, and the temporary stream closes the file at
  // the end of the statement.
  std::ofstream(path, std::ios::binary) << text;
}

ExtractedTree extractInto(const std::vector<builder::EntryPlan>& entries, const Tree& existing,
                          const ExtractOptions& options, Walk walk) {
  return extractInto(conWith(entries), existing, options, walk);
}

ExtractedTree extractInto(const builder::PackagePlan& package, const Tree& existing,
                          const ExtractOptions& options, Walk walk) {
  TempDir dir;
  const std::string folder = (dir / "out").string();
  // The map yields a folder's path before the paths beneath it, so a "<dir>" entry for "a" is made
  // before "a/b" is written. A file in a subfolder needs such an entry, as only "out" is created
  // for files.
  for (const auto& [relative, contents] : existing) {
    if (contents == "<dir>") {
      fs::create_directories(dir / "out" / relative);
    } else {
      fs::create_directories(dir / "out");
      writeText(dir / "out" / relative, contents);
    }
  }
  Extraction extraction = extractPackage(package, folder, options, walk);
  if (extraction.failure) {
    std::string& text = extraction.failure->text;
    // Replaces each occurrence, so a message naming the folder twice still compares equal between
    // runs.
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
      text.replace(at, folder.size(), "OUT");
    }
  }
  return {extraction, readTree(dir.path())};
}

void expectSameAsTableOrder(const ExtractedTree& run, const ExtractedTree& inOrder,
                            const char* how) {
  SCOPED_TRACE(how);
  EXPECT_EQ(run.first, inOrder.first);
  // Only CannotWrite loosens the comparison; after damage, a bad name or an existing file the
  // trees must match exactly.
  const bool refused =
      inOrder.first.failure && inOrder.first.failure->kind == FailureKind::CannotWrite;
  if (!refused) {
    EXPECT_EQ(run.second, inOrder.second);
    return;
  }
  // A refused write lets entries after the failing one be written already, each at a path of its
  // own: what the table-order walk made must be there as it made it.
  for (const auto& [relative, contents] : inOrder.second) {
    // Guards the at() below, which would throw on a missing path. Being fatal, it leaves only this
    // helper, and the calling test goes on. Paths found only in run.second are not looked at.
    ASSERT_EQ(run.second.count(relative), 1u) << relative;
    EXPECT_EQ(run.second.at(relative), contents) << relative;
  }
}

}  // namespace zelk::testing
