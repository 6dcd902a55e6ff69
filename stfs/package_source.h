// Where a package's bytes come from. A regular file stays on disk and is read at offsets; a stream
// (a pipe or a device) cannot be read twice, so it is held in memory, as are the fuzz targets'
// inputs. The reader sees only this interface, and copies nothing: a writer asks the source where
// the bytes are (copyOrigin) and copies them itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>

#include "platform/input_file.h"
#include "platform/page_buffer.h"

namespace zelk {

// The package stays on disk: a run is a range of the open file, to be read no further than the
// length the file had when opened, so that a file that grows during the run is read no further.
struct PackageOnDisk {
  const platform::InputFile* file = nullptr;
  std::uint64_t size = 0;
};

// The package is held in memory: a run is the bytes at its offset.
struct PackageInMemory {
  std::span<const std::uint8_t> bytes;
};

using CopyOrigin = std::variant<PackageOnDisk, PackageInMemory>;

class PackageSource {
 public:
  PackageSource() = default;
  PackageSource(const PackageSource&) = delete;
  PackageSource& operator=(const PackageSource&) = delete;
  virtual ~PackageSource() = default;

  // The length every bounds test is made against: for a file, the length it had when opened.
  virtual std::uint64_t size() const = 0;

  // Fills `into` with the bytes from `offset`; false when they did not all come (they lie past
  // size(), the file was cut short since it was opened, or the read failed). Safe to call from
  // several threads at once.
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> into) const = 0;

  // What a writer copies the package's runs from; it lives as long as the source.
  virtual CopyOrigin copyOrigin() const = 0;
};

// The file stays open and on disk; `size` is the length it had when opened.
std::unique_ptr<PackageSource> fileSource(platform::InputFile file, std::uint64_t size);

// The bytes, held whole.
std::unique_ptr<PackageSource> memorySource(platform::PageBuffer bytes);

}  // namespace zelk
