// Loading: the whole file into memory, then the size, magic and header fields.
#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// Reads the file in pieces of one huge page with a few threads at once, since faulting in and
// filling fresh memory is work a core does at its own pace. Each piece is announced once every
// piece before it is in, so that whoever waits for a block goes on as soon as it can; a short read
// ends the image there.
class PackageReading {
 public:
  PackageReading(platform::InputFile file, std::uint8_t* image, std::uint64_t size,
                 unsigned threads)
      : file_(std::move(file)),
        image_(image),
        size_(size),
        pieces_(static_cast<std::size_t>((size + kPiece - 1) / kPiece)),
        pieceRead_(pieces_, 0),
        wantedThreads_(std::clamp<std::size_t>(threads, 1, std::min(pieces_, kMostThreads))),
        progress_(size) {}
  PackageReading(const PackageReading&) = delete;
  PackageReading& operator=(const PackageReading&) = delete;
  ~PackageReading() {
    stop_ = true;
    threads_.clear();  // joins
  }

  // Reads on other threads; where the system has no thread to give, here and now.
  void start() {
    threads_.reserve(wantedThreads_);
    while (threads_.size() < wantedThreads_) {
      try {
        threads_.emplace_back([this] { readPieces(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (threads_.empty()) readPieces();
  }

  const LoadProgress& progress() const { return progress_; }

 private:
  static constexpr std::uint64_t kPiece = std::uint64_t{2} << 20;
  // Beyond this many the page cache copy gains nothing more.
  static constexpr std::size_t kMostThreads = 4;

  void readPieces() {
    for (;;) {
      const std::size_t piece = nextPiece_.fetch_add(1);
      if (piece >= pieces_ || stop_) return;
      const std::uint64_t offset = piece * kPiece;
      const auto length = static_cast<std::size_t>(std::min(kPiece, size_ - offset));
      pieceDone(piece, file_.readAt(offset, image_ + offset, length), length);
    }
  }

  void pieceDone(std::size_t piece, std::size_t got, std::size_t length) {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    pieceRead_[piece] = 1;
    if (got < length) shortAt_ = std::min(shortAt_, piece * kPiece + got);
    std::uint64_t loaded = loaded_;
    while (loaded < size_ && pieceRead_[static_cast<std::size_t>(loaded / kPiece)] != 0) {
      loaded = std::min(size_, loaded + kPiece);
    }
    loaded_ = std::min(loaded, shortAt_);
    if (loaded_ == size_ || loaded_ == shortAt_) {
      finished_ = true;
      progress_.finish(loaded_);
    } else {
      progress_.advance(loaded_);
    }
  }

  const platform::InputFile file_;
  std::uint8_t* const image_;
  const std::uint64_t size_;
  const std::size_t pieces_;
  std::atomic<std::size_t> nextPiece_ = 0;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;  // guards the four below
  std::vector<std::uint8_t> pieceRead_;
  std::uint64_t loaded_ = 0;
  std::uint64_t shortAt_ = std::numeric_limits<std::uint64_t>::max();
  bool finished_ = false;
  const std::size_t wantedThreads_;
  LoadProgress progress_;
  std::vector<std::jthread> threads_;  // last: gone first, so the threads end before the rest
};

LoadOutcome::LoadOutcome() = default;
LoadOutcome::LoadOutcome(LoadOutcome&&) noexcept = default;
LoadOutcome::~LoadOutcome() = default;

LoadOutcome acceptImage(ImageBuffer image) {
  LoadOutcome outcome;
  outcome.package.image = std::move(image);
  accept(outcome);
  if (outcome.status != LoadStatus::Accepted) outcome.package = StfsPackage{};
  return outcome;
}

namespace {

// A pipe or device is judged on its first block, as a file is, so that one that is no package is
// refused without being read on; one that is a package is read on to its end, but never past
// the furthest byte a block of it can occupy.
LoadOutcome loadStream(const platform::InputFile& stream) {
  ImageBuffer firstBlock;
  stream.readToEnd(firstBlock, kBlockSize);
  LoadOutcome outcome = acceptImage(std::move(firstBlock));
  if (outcome.status == LoadStatus::Accepted) {
    stream.readToEnd(outcome.package.image, outcome.package.furthestBlockEnd());
  }
  return outcome;
}

}  // namespace

LoadOutcome loadPackage(const std::filesystem::path& path, unsigned readingThreads) {
  std::optional<platform::InputFile> file = platform::InputFile::open(path);
  if (!file) return LoadOutcome{};
  const std::optional<std::uint64_t> size = file->regularSize();
  if (!size) return loadStream(*file);
  LoadOutcome outcome;
  outcome.package.image = ImageBuffer(static_cast<std::size_t>(*size));
  outcome.reading = std::make_unique<PackageReading>(std::move(*file), outcome.package.image.data(),
                                                     *size, readingThreads);
  outcome.package.loading = &outcome.reading->progress();
  outcome.reading->start();
  accept(outcome);
  return outcome;
}

}  // namespace zelk
