// Loading: the whole file into memory, then the size, magic and header fields.
#include <algorithm>
#include <array>

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/input_file.h"
#include "stfs/byte_order.h"
#include "stfs/stfs_package.h"

namespace zelk {
namespace {

constexpr std::array<std::string_view, 3> kMagics = {"CON ", "LIVE", "PIRS"};

constexpr std::uint64_t kHeaderSizeOffset = 0x340;
constexpr std::uint64_t kTitleIdOffset = 0x360;
constexpr std::uint64_t kBlockSeparationOffset = 0x37B;
constexpr std::uint64_t kFileTableBlockCountOffset = 0x37C;
constexpr std::uint64_t kFileTableBlockNumberOffset = 0x37E;

bool hasMagic(ByteView image) {
  return std::any_of(kMagics.begin(), kMagics.end(), [&](std::string_view magic) {
    return std::equal(magic.begin(), magic.end(), image.begin(),
                      [](char expected, std::uint8_t actual) {
                        return static_cast<std::uint8_t>(expected) == actual;
                      });
  });
}

// The image is at least one block long here, so every field lies inside it.
void readHeaderFields(StfsPackage& package) {
  const ByteView header(package.image.data(), kBlockSize);
  package.headerSize = read32be(header, kHeaderSizeOffset).value_or(0);
  package.titleId = read32be(header, kTitleIdOffset).value_or(0);
  package.blockSeparation = read8(header, kBlockSeparationOffset).value_or(0);
  package.fileTableBlockCount = read16le(header, kFileTableBlockCountOffset).value_or(0);
  package.fileTableBlockNumber = read24le(header, kFileTableBlockNumberOffset).value_or(0);
  package.tableShift = (~package.blockSeparation) & 1;
  package.firstBlockOffset = (std::uint64_t{package.headerSize} + 0xFFF) & ~std::uint64_t{0xFFF};
}

// The size and magic tests and the header fields, once the first block is in (or the image
// is known to be shorter).
void accept(LoadOutcome& outcome) {
  outcome.status = LoadStatus::Rejected;
  StfsPackage& package = outcome.package;
  if (package.imageSize() < kBlockSize || !package.imageHolds(kBlockSize)) {
    outcome.reason = kReasonFileTooSmall;
    return;
  }
  if (!hasMagic(package.imageView())) {
    outcome.reason = kReasonNotStfs;
    return;
  }
  readHeaderFields(package);
  outcome.status = LoadStatus::Accepted;
}

}  // namespace

class PackageReading {
 public:
  PackageReading(platform::InputFile file, std::uint8_t* image, std::uint64_t size)
      : file_(std::move(file)), image_(image), size_(size), progress_(size) {}
  PackageReading(const PackageReading&) = delete;
  PackageReading& operator=(const PackageReading&) = delete;
  ~PackageReading() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Reads on another thread; where the system has no thread to give, here and now.
  void start() {
    try {
      thread_ = std::thread([this] { readAll(); });
    } catch (const std::system_error&) {
      readAll();
    }
  }

  const LoadProgress& progress() const { return progress_; }

 private:
  // In pieces of one huge page, each announced as it lands, so that whoever waits for a block
  // can go on as soon as it is in; a short read ends the image there.
  void readAll() {
    constexpr std::uint64_t kPiece = std::uint64_t{2} << 20;
    std::uint64_t loaded = 0;
    while (loaded < size_ && !stop_) {
      const auto piece = static_cast<std::size_t>(std::min(kPiece, size_ - loaded));
      const std::size_t got = file_.readAt(loaded, image_ + loaded, piece);
      loaded += got;
      if (got < piece) break;
      progress_.advance(loaded);
    }
    progress_.finish(loaded);
  }

  const platform::InputFile file_;
  std::uint8_t* const image_;
  const std::uint64_t size_;
  LoadProgress progress_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

LoadOutcome::LoadOutcome() = default;
LoadOutcome::LoadOutcome(LoadOutcome&&) noexcept = default;
LoadOutcome& LoadOutcome::operator=(LoadOutcome&&) noexcept = default;
LoadOutcome::~LoadOutcome() = default;

LoadOutcome acceptImage(ImageBuffer image) {
  LoadOutcome outcome;
  outcome.package.image = std::move(image);
  accept(outcome);
  if (outcome.status != LoadStatus::Accepted) outcome.package = StfsPackage{};
  return outcome;
}

LoadOutcome loadPackage(const std::filesystem::path& path) {
  std::optional<platform::InputFile> file = platform::InputFile::open(path);
  if (!file) return LoadOutcome{};
  const std::optional<std::uint64_t> size = file->regularSize();
  if (!size) return acceptImage(file->readToEnd());
  LoadOutcome outcome;
  outcome.package.image = ImageBuffer(static_cast<std::size_t>(*size));
  outcome.reading =
      std::make_unique<PackageReading>(std::move(*file), outcome.package.image.data(), *size);
  outcome.package.loading = &outcome.reading->progress();
  outcome.reading->start();
  accept(outcome);
  return outcome;
}

}  // namespace zelk
