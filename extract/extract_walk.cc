#include "extract/extract_walk.h"

#include <array>
#include <optional>

#include "extract/entry_path.h"

namespace zelk {
namespace {

// Runs handed to one gather write; the platform splits them further where it must.
constexpr std::size_t kPiecesPerWrite = 1024;

}  // namespace

// The whole chain is checked before the file is created, so a damaged file leaves no file behind;
// then its runs go from the image to the file with no buffer between.
WriteOutcome EntryWriter::writeEntry(const FileEntry& entry,
                                     std::span<const std::string_view> names) {
  if (entry.isDirectory) {
    tree_.createFolders(names);
    return WriteOutcome::Written;
  }
  const auto folders = names.first(names.size() - 1);
  tree_.createFolders(folders);
  if (!package_.chainIsReadable(entry.startBlock, entry.blockCount, entry.contiguous)) {
    return WriteOutcome::Damaged;
  }
  std::optional<platform::OutputFile> file = tree_.createFile(folders, names.back());
  if (!file || !writeContents(*file, entry)) return WriteOutcome::NotWritten;
  return WriteOutcome::Written;
}

bool EntryWriter::writeContents(platform::OutputFile& file, const FileEntry& entry) {
  ChainRuns runs(package_, entry.startBlock, entry.blockCount, entry.contiguous, entry.size);
  for (;;) {
    batch_.clear();
    while (batch_.size() < kPiecesPerWrite) {
      const std::optional<ByteView> run = runs.next();
      if (!run) break;
      batch_.push_back(*run);
    }
    if (batch_.empty()) return true;
    if (!file.writeAll(batch_)) return false;
  }
}

int extractEntries(std::span<const FileEntry> entries, const EntriesByIndex& entriesByIndex,
                   const StfsPackage& package, std::string_view outputFolderPath,
                   std::string_view outputFolderArgument, std::ostream& out, std::ostream& err,
                   TextShown errShown) {
  const auto fail = [&](std::string_view message, std::string_view text) {
    err << shownLine(message, text, errShown);
    return 1;
  };
  EntryWriter writer(package, outputFolderPath);
  for (const FileEntry& entry : entries) {
    const EntryPathResult path = buildEntryPath(entry, entriesByIndex, outputFolderPath);
    if (path.status == EntryPathStatus::UnsafeName) {
      return fail("unsafe entry name in package: ", path.badName);
    }
    if (path.status == EntryPathStatus::IllFormedName) {
      return fail("ill-formed UTF-8 entry name in package: ", path.badName);
    }
    switch (writer.writeEntry(entry, path.names)) {
      case WriteOutcome::Written:
        break;
      case WriteOutcome::Damaged:
        return fail("damaged package: ", entry.name);
      case WriteOutcome::NotWritten:
        return fail("can't write ", path.path);
    }
  }
  out << shownLine("Extracted to ", outputFolderArgument, TextShown::AsStored);
  return 0;
}

}  // namespace zelk
