// The extraction walk: every entry in table order becomes a folder or a file beneath the output
// folder; the first entry that cannot be placed, read or written ends the walk.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "stfs/file_table.h"

namespace zelk {

enum class WriteOutcome { Written, Damaged, NotWritten };

// The folder a file at `entryOutputPath` goes in: the text before its last name and the
// separators in front of that name, never reaching into the root. Empty for a bare name.
std::string_view parentFolderPath(std::string_view entryOutputPath);

class EntryWriter {
 public:
  explicit EntryWriter(const StfsPackage& package) : package_(package) {}

  WriteOutcome writeEntry(const FileEntry& entry, const std::string& entryOutputPath);

 private:
  void createFolders(std::string_view path);

  const StfsPackage& package_;
  // The last folder this writer made or found. Entries mostly come grouped by folder, so this
  // saves asking the file system again for every file of one folder.
  std::string lastFolder_;
};

// Prints one line: the failure that ended the walk (status 1) or "Extracted to ..." (status 0).
int extractEntries(const std::vector<FileEntry>& entries, const EntriesByIndex& entriesByIndex,
                   const StfsPackage& package, std::string_view outputFolderPath,
                   std::string_view outputFolderArgument, std::ostream& out, std::ostream& err);

}  // namespace zelk
