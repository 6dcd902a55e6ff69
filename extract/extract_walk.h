// The extraction walk: every entry in table order becomes a folder or a file beneath the output
// folder; the first entry that cannot be placed, read or written ends the walk.
#pragma once

#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "extract/entry_path.h"
#include "extract/utf8.h"
#include "platform/output_tree.h"
#include "stfs/file_table.h"

namespace zelk {

enum class WriteOutcome { Written, Damaged, NotWritten };

class EntryWriter {
 public:
  EntryWriter(const StfsPackage& package, std::string_view outputFolderPath)
      : package_(package), tree_(toFileSystemPath(outputFolderRoot(outputFolderPath))) {}

  // `names` is the entry's place beneath the output folder, outermost first, its own name last.
  WriteOutcome writeEntry(const FileEntry& entry, std::span<const std::string_view> names);

 private:
  bool writeContents(platform::OutputFile& file, const FileEntry& entry);

  const StfsPackage& package_;
  platform::OutputTree tree_;
};

// Prints one line: the failure that ended the walk (status 1) or "Extracted to ..." (status 0).
int extractEntries(const std::vector<FileEntry>& entries, const EntriesByIndex& entriesByIndex,
                   const StfsPackage& package, std::string_view outputFolderPath,
                   std::string_view outputFolderArgument, std::ostream& out, std::ostream& err);

}  // namespace zelk
