#include "builder/work_bombs.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zelk::builder {
namespace {

constexpr std::uint32_t kLongestChain = 0xFFFFFF;
constexpr std::uint16_t kLongestTable = 0xFFFF;
constexpr std::uint32_t kRingBlocks = 16;

// Data blocks that loop: `blocks` in a ring from `first`, each naming the next and the last the
// first (a ring of one names itself). Its contents differ from block to block.
struct Ring {
  std::uint32_t first = 0;
  std::uint32_t blocks = 1;

  static std::string blockContents(std::uint32_t i) { return patternBytes(kBlock, 1000 + i); }
  // What a chain entering at ring block `start` holds in its first `size` bytes.
  std::string bytesFrom(std::uint32_t start, std::size_t size) const {
    std::string bytes;
    for (std::uint32_t i = start; bytes.size() < size; i = (i + 1) % blocks) {
      bytes += blockContents(i).substr(0, size - bytes.size());
    }
    return bytes;
  }
};

// One file of a bomb: it enters the ring at a block and keeps `size` bytes of a chain that never
// ends.
struct LoopingFile {
  std::string name;
  std::int16_t parent = -1;
  std::uint32_t ringStart = 0;
  std::uint32_t size = 0;
};

// A bomb's slots: the folders and files of its table block(s), in slot order, with the ring its
// files read; the table is `tableBlocks` blocks named over and over to 65,535.
struct BombLayout {
  std::vector<EntryPlan> folders;  // at the slots they name
  std::vector<LoopingFile> files;
  Ring ring;
  std::uint32_t tableBlocks = 1;
  std::uint32_t repeatedTableBlocks = kLongestTable;
  std::uint32_t chainBlocks = kLongestChain;  // the block count of each file's chain
};

std::span<const std::uint8_t> asBlock(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string numbered(const char* prefix, unsigned number, int width) {
  std::array<char, 32> text{};
  const int length = std::snprintf(text.data(), text.size(), "%s%0*u", prefix, width, number);
  return {text.data(), static_cast<std::size_t>(length)};
}

BombLayout layoutOf(WorkBomb bomb) {
  BombLayout layout;
  switch (bomb) {
    case WorkBomb::LoopingFiles:
      layout.repeatedTableBlocks = 1;
      for (unsigned i = 0; i < 64; ++i) {
        layout.files.push_back({numbered("f", i, 2), -1, i % kRingBlocks, i + 1});
      }
      layout.ring.blocks = kRingBlocks;
      break;
    case WorkBomb::LoopingTable:
      layout.tableBlocks = 2;
      for (unsigned i = 0; i < 128; ++i) {
        layout.files.push_back({numbered("f", i, 3), -1, i % kRingBlocks, 1 + 97 * i});
      }
      layout.ring.blocks = kRingBlocks;
      break;
    case WorkBomb::SelfNamingTable:
      layout.folders.push_back(directory("."));
      for (unsigned i = 1; i < 64; ++i) {
        layout.files.push_back({numbered("f", i, 2), 0, i % kRingBlocks, 1 + 211 * i});
      }
      layout.ring.blocks = kRingBlocks;
      break;
    case WorkBomb::DeepFolders:
      for (std::int16_t i = 0; i < 63; ++i) {
        const auto parent = static_cast<std::int16_t>(i - 1);
        layout.folders.push_back(directory(numbered("d", static_cast<unsigned>(i), 2), parent));
      }
      layout.files.push_back({"f", 62, 0, 100});
      layout.chainBlocks = 1;
      break;
    case WorkBomb::CaseFoldedTable:
      for (unsigned i = 0; i < 64; ++i) {
        layout.files.push_back({i % 2 == 0 ? "a" : "A", -1, i % kRingBlocks, 1 + 61 * i});
      }
      layout.ring.blocks = kRingBlocks;
      break;
    case WorkBomb::CaseFoldedPairs:
      layout.tableBlocks = 128;
      for (unsigned i = 0; i < 128 * 64; ++i) {
        layout.files.push_back(
            {numbered(i % 2 == 0 ? "n" : "N", i / 2, 4), -1, i % kRingBlocks, 1 + i % 97});
      }
      layout.ring.blocks = kRingBlocks;
      break;
  }
  layout.ring.first = layout.tableBlocks;
  return layout;
}

// Links the table's blocks in a loop of their own and closes the ring.
void linkLoops(PackageBuilder& builder, const BombLayout& layout) {
  builder.setNextBlock(layout.tableBlocks - 1, 0);
  for (std::uint32_t i = 0; i < layout.ring.blocks; ++i) {
    builder.putBlock(layout.ring.first + i, asBlock(Ring::blockContents(i)));
    builder.setNextBlock(layout.ring.first + i, layout.ring.first + (i + 1) % layout.ring.blocks);
  }
}

}  // namespace

std::string_view workBombName(WorkBomb bomb) {
  switch (bomb) {
    case WorkBomb::LoopingFiles:
      return "looping-files";
    case WorkBomb::LoopingTable:
      return "looping-table";
    case WorkBomb::SelfNamingTable:
      return "self-naming-table";
    case WorkBomb::DeepFolders:
      return "deep-folders";
    case WorkBomb::CaseFoldedTable:
      return "case-folded-table";
    case WorkBomb::CaseFoldedPairs:
      return "case-folded-pairs";
  }
  return "";
}

std::optional<WorkBomb> workBombNamed(std::string_view name) {
  constexpr std::array kBombs = {WorkBomb::LoopingFiles,    WorkBomb::LoopingTable,
                                 WorkBomb::SelfNamingTable, WorkBomb::DeepFolders,
                                 WorkBomb::CaseFoldedTable, WorkBomb::CaseFoldedPairs};
  const auto* const found = std::find_if(kBombs.begin(), kBombs.end(),
                                         [&](WorkBomb bomb) { return workBombName(bomb) == name; });
  return found == kBombs.end() ? std::nullopt : std::optional(*found);
}

Bytes buildWorkBomb(WorkBomb bomb) {
  const BombLayout layout = layoutOf(bomb);
  PackagePlan plan = livePackage();
  plan.entries = layout.folders;
  for (const LoopingFile& looping : layout.files) {
    EntryPlan entry = file(looping.name, "", looping.parent, ChainLayout::Linked);
    entry.startBlock = layout.ring.first + looping.ringStart;
    entry.blockCount = layout.chainBlocks;
    entry.size = looping.size;
    plan.entries.push_back(entry);
  }
  plan.tableBlocks = layout.tableBlocks;
  plan.fileTableBlockCount = static_cast<std::uint16_t>(layout.repeatedTableBlocks);
  PackageBuilder builder(plan.header);
  layOutPackage(builder, plan);
  linkLoops(builder, layout);
  builder.finish();
  return builder.take();
}

PackagePlan regularLayoutOf(WorkBomb bomb) {
  const BombLayout layout = layoutOf(bomb);
  PackagePlan plan = livePackage();
  plan.entries = layout.folders;
  for (const LoopingFile& looping : layout.files) {
    plan.entries.push_back(
        file(looping.name, layout.ring.bytesFrom(looping.ringStart, looping.size), looping.parent));
  }
  return plan;
}

}  // namespace zelk::builder
