/*
 * Supplies a package's bytes from an open file or from a memory buffer, behind one read-only
 * interface. Each read first tests the whole range against the source's length with fitsInside and
 * only then touches the file or buffer, so a range past the end is refused without any access. The
 * factory functions move the file or buffer into the source, which owns it from then on.
 */
#include "stfs/package_source.h"

#include <cstring>

#include "stfs/byte_order.h"

namespace zelk {
namespace {

class FileSource final : public PackageSource {
 public:
  FileSource(platform::InputFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> into) const override {
    if (!fitsInside(size_, offset, into.size())) return false;
    return file_.readAt(offset, into.data(), into.size()) == into.size();
  }

  CopyOrigin copyOrigin() const override { return PackageOnDisk{&file_, size_}; }

 private:
  // copyOrigin gives out this member's address, which holds because a source cannot be copied and
  // keeps its file until destroyed.
  const platform::InputFile file_;
  const std::uint64_t size_;
};

class MemorySource final : public PackageSource {
 public:
  explicit MemorySource(platform::PageBuffer bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t size() const override { return bytes_.size(); }

  bool read(std::uint64_t offset, std::span<std::uint8_t> into) const override {
    if (!fitsInside(bytes_.size(), offset, into.size())) return false;
    // An empty buffer's data() may be null, and memcpy must not be given null even for no bytes.
    if (!into.empty()) std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return true;
  }

  CopyOrigin copyOrigin() const override {
    return PackageInMemory{std::span(bytes_.data(), bytes_.size())};
  }

 private:
  const platform::PageBuffer bytes_;
};

}  // namespace

std::unique_ptr<PackageSource> fileSource(platform::InputFile file, std::uint64_t size) {
  return std::make_unique<FileSource>(std::move(file), size);
}

std::unique_ptr<PackageSource> memorySource(platform::PageBuffer bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace zelk
