#include "extract/extract_walk.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "extract/entry_path.h"

namespace zelk {
namespace {

constexpr char kSeparator = '/';

// Printed text stops at the first zero byte, as a C string would.
std::string_view untilZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// Opens, writes the whole buffer with one write and asks the failure state while the file is
// still open. The stream is unbuffered so that the write reaches the file system there and then:
// a write that the disk refuses shows up in that state instead of vanishing in the close.
bool writeWholeFile(const std::string& path, const ByteBuffer& contents) {
  std::ofstream file;
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!contents.empty()) {
    file.write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
  }
  const bool failed = file.fail();
  file.close();
  return !failed;
}

}  // namespace

std::string_view parentFolderPath(std::string_view entryOutputPath) {
  const std::size_t relativeStart = std::min(entryOutputPath.find_first_not_of(kSeparator),
                                             entryOutputPath.size());
  std::size_t end = entryOutputPath.size();
  while (end > relativeStart && entryOutputPath[end - 1] != kSeparator) --end;
  while (end > relativeStart && entryOutputPath[end - 1] == kSeparator) --end;
  return entryOutputPath.substr(0, end);
}

// Failures are not reported: a folder that cannot be made shows up when a file in it cannot be
// opened.
void EntryWriter::createFolders(std::string_view path) {
  if (path.empty() || path == lastFolder_) return;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path), error);
  if (error) {
    lastFolder_.clear();
  } else {
    lastFolder_.assign(path);
  }
}

WriteOutcome EntryWriter::writeEntry(const FileEntry& entry, const std::string& entryOutputPath) {
  if (entry.isDirectory) {
    createFolders(entryOutputPath);
    return WriteOutcome::Written;
  }
  createFolders(parentFolderPath(entryOutputPath));
  ByteBuffer contents;
  if (!package_.readBlockChainPrefix(entry.startBlock, entry.blockCount, entry.contiguous,
                                     entry.size, contents)) {
    return WriteOutcome::Damaged;
  }
  return writeWholeFile(entryOutputPath, contents) ? WriteOutcome::Written
                                                   : WriteOutcome::NotWritten;
}

int extractEntries(const std::vector<FileEntry>& entries, const EntriesByIndex& entriesByIndex,
                   const StfsPackage& package, std::string_view outputFolderPath,
                   std::string_view outputFolderArgument, std::ostream& out, std::ostream& err) {
  EntryWriter writer(package);
  for (const FileEntry& entry : entries) {
    const EntryPathResult path = buildEntryPath(entry, entriesByIndex, outputFolderPath);
    if (path.status == EntryPathStatus::UnsafeName) {
      err << "unsafe entry name in package: " << untilZero(path.badName) << '\n';
      return 1;
    }
    if (path.status == EntryPathStatus::IllFormedName) {
      err << "ill-formed UTF-8 entry name in package: " << untilZero(path.badName) << '\n';
      return 1;
    }
    switch (writer.writeEntry(entry, path.path)) {
      case WriteOutcome::Written:
        break;
      case WriteOutcome::Damaged:
        err << "damaged package: " << untilZero(entry.name) << '\n';
        return 1;
      case WriteOutcome::NotWritten:
        err << "can't write " << untilZero(path.path) << '\n';
        return 1;
    }
  }
  out << "Extracted to " << untilZero(outputFolderArgument) << '\n';
  return 0;
}

}  // namespace zelk
