/*
 * Asks the package's source where its bytes are and takes one of two paths. A package on disk has
 * its whole run list checked before platform::copyRuns sees it; one in memory is checked and
 * written batch by batch, and leaves the copy buffer unused. The identity query branches on the
 * same origin.
 */
#include "extract/package_copy.h"

#include <algorithm>
#include <array>
#include <variant>

#include "stfs/byte_order.h"

namespace zelk {
namespace {

bool allInside(std::span<const ByteRun> runs, std::uint64_t size) {
  return std::ranges::all_of(
      runs, [&](const ByteRun& run) { return fitsInside(size, run.offset, run.length); });
}

platform::CopyResult copyFromDisk(const PackageOnDisk& package, std::span<const ByteRun> runs,
                                  platform::OutputFile& to, platform::CopyBuffer& buffer) {
  // A run past the length the file had when opened would read what has been added since.
  if (!allInside(runs, package.size)) return platform::CopyResult::ReadShort;
  return platform::copyRuns(*package.file, runs, to, buffer);
}

// The runs go from memory to the file with gather writes, with no copy between.
platform::CopyResult copyFromMemory(const PackageInMemory& package, std::span<const ByteRun> runs,
                                    platform::OutputFile& to) {
  // Bounds the array and the pieces handed to one writeAll: 600 runs go out as 256, 256 and 88.
  constexpr std::size_t kPiecesPerWrite = 256;
  std::array<platform::ConstBytes, kPiecesPerWrite> pieces;
  while (!runs.empty()) {
    const std::size_t count = std::min(runs.size(), kPiecesPerWrite);
    for (std::size_t i = 0; i < count; ++i) {
      // Checked before the casts, which could cut a 64-bit offset. A bad run stops its batch
      // before any of it is written, but earlier batches are already in the file.
      if (!fitsInside(package.bytes.size(), runs[i].offset, runs[i].length)) {
        return platform::CopyResult::ReadShort;
      }
      pieces[i] = package.bytes.subspan(static_cast<std::size_t>(runs[i].offset),
                                        static_cast<std::size_t>(runs[i].length));
    }
    if (!to.writeAll(std::span(pieces).first(count))) return platform::CopyResult::WriteFailed;
    runs = runs.subspan(count);
  }
  return platform::CopyResult::Copied;
}

}  // namespace

platform::CopyResult copyPackageRuns(const StfsPackage& package, std::span<const ByteRun> runs,
                                     platform::OutputFile& to, platform::CopyBuffer& buffer) {
  // Kept in a local because onDisk points into it.
  const CopyOrigin origin = package.source().copyOrigin();
  if (const auto* onDisk = std::get_if<PackageOnDisk>(&origin)) {
    return copyFromDisk(*onDisk, runs, to, buffer);
  }
  // Whatever is not on disk is taken as in memory; for a third kind of origin get_if would return
  // null.
  return copyFromMemory(*std::get_if<PackageInMemory>(&origin), runs, to);
}

std::optional<platform::FileIdentity> packageFileIdentity(const StfsPackage& package) {
  const CopyOrigin origin = package.source().copyOrigin();
  if (const auto* onDisk = std::get_if<PackageOnDisk>(&origin)) return onDisk->file->identity();
  return std::nullopt;
}

}  // namespace zelk
