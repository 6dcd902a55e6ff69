// Where a package's bytes come from. A regular file stays on disk and is read at offsets; a stream
// (a pipe or a device) cannot be read twice, so it is held in memory, as are the fuzz targets'
// inputs. The reader, the plan and the writers see only this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/file_copy.h"
#include "platform/input_file.h"
#include "platform/page_buffer.h"

namespace zelk {

class PackageSource {
 public:
  PackageSource() = default;
  PackageSource(const PackageSource&) = delete;
  PackageSource& operator=(const PackageSource&) = delete;
  virtual ~PackageSource() = default;

  // The length every bounds test is made against: for a file, the length it had when opened, so
  // that a file that grows during the run is read no further.
  virtual std::uint64_t size() const = 0;

  // Fills `into` with the bytes from `offset`; false when they did not all come (the file was cut
  // short since it was opened, or the read failed).
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> into) const = 0;

  // Appends the runs, in order, to `to`. Safe to call from several threads at once, each with a
  // buffer of its own.
  virtual platform::CopyResult copyRuns(std::span<const platform::FileRun> runs,
                                        platform::OutputFile& to,
                                        platform::CopyBuffer& buffer) const = 0;

  // The open package file, for telling it apart from an output file; nothing for a copy in
  // memory.
  virtual const platform::InputFile* file() const = 0;
};

// The file stays open and on disk; `size` is the length it had when opened.
std::unique_ptr<PackageSource> fileSource(platform::InputFile file, std::uint64_t size);

// The bytes, held whole.
std::unique_ptr<PackageSource> memorySource(platform::PageBuffer bytes);

}  // namespace zelk
