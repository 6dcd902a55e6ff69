// The extraction walk: every entry in table order becomes a folder or a file beneath the output
// folder; the first entry that cannot be placed, read or written ends the walk.
//
// The walk plans first (extraction_plan.h), then writes the files with a pool of threads, each
// file's folders made when it is about to be written, and last makes the folders of directory
// entries. What a user sees is what writing the entries one by one gives: the same tree, the same
// line, the same status. Only when a write fails may files of entries after the failing one, and
// their folders, exist already: those under way by then.
#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "extract/extraction_plan.h"
#include "extract/shown_text.h"
#include "extract/write_progress.h"
#include "platform/file_copy.h"
#include "platform/output_tree.h"
#include "stfs/chain_walk.h"
#include "stfs/file_table.h"

namespace zelk {

enum class WriteOutcome : std::uint8_t {
  Written,
  NotCreated,    // the file could not be created where it belongs
  OutOfHandles,  // the process had no handle left to create it with: worth another try
  NotWritten,    // the file system took less than all of its contents
  Damaged,       // its blocks did not come: the package file was cut short during the run
};

// Writes one file entry's contents from the package; one per thread.
class FileWriter {
 public:
  FileWriter(const StfsPackage& package, const platform::OutputTree& tree,
             WriteProgress* progress = nullptr)
      : package_(package), creator_(tree), progress_(progress) {
    batch_.reserve(kRunsPerCopy);
  }

  // Runs handed to the package's source at once.
  static constexpr std::size_t kRunsPerCopy = 1024;
  // Bytes a batch takes at most while they are counted.
  static constexpr std::uint64_t kBytesPerCountedWrite = std::uint64_t{4} << 20;

  WriteOutcome write(const FileEntry& entry, const PlaceNames& names);

  // Closes the folder handles the writer keeps, for a process that has run out of them.
  void handBackFolders() { creator_.handBackFolders(); }

 private:
  WriteOutcome writeContents(platform::OutputFile& file, const FileEntry& entry);
  // The one place that counts what has reached the file system, for the progress line.
  void countWritten(std::uint64_t bytes, bool fileComplete);

  const StfsPackage& package_;
  platform::FileCreator creator_;
  WriteProgress* progress_;
  std::vector<ByteRun> batch_;   // reused: one file's runs, a batch at a time
  platform::CopyBuffer buffer_;  // for what the kernel does not copy
};

// Beyond this many writing threads the benchmark shows no further gain.
inline constexpr unsigned kMostWorkers = 8;

struct ExtractOptions {
  TextShown errShown = TextShown::AsStored;  // how names and paths show on the error stream
  unsigned workers = 1;                      // threads that write files, at least one
  // Entry by entry in table order, every file entry written, even where a later one at the same
  // path makes the write vanish: the walk as the other writers must appear to do it, for
  // comparing them.
  bool strictTableOrder = false;
  // Counted into by the writers while a progress line is drawn; none when nobody looks.
  WriteProgress* progress = nullptr;
  // Called before the walk prints its last line, so that a progress line is gone by then.
  std::function<void()> beforeLastLine = nullptr;
};

// Prints one line: the failure that ended the walk (status 1) or "Extracted to ..." (status 0).
int extractEntries(std::span<const FileEntry> entries, const EntriesByIndex& entriesByIndex,
                   const StfsPackage& package, std::string_view outputFolderPath,
                   std::string_view outputFolderArgument, std::ostream& out, std::ostream& err,
                   const ExtractOptions& options = {});

}  // namespace zelk
