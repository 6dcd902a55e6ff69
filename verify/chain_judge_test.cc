#include "verify/chain_judge.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/same_every_run.h"
#include "verify/block_words.h"

namespace zelk {
namespace {

using block_word::kGood;
using block_word::kNextReadable;

// A verdict as text, to compare and to show.
std::string text(const ChainCheck& check) {
  constexpr std::array<const char*, 4> kStates = {"ok", "damaged", "looping", "unreadable"};
  const std::string state = kStates[static_cast<std::size_t>(check.state)];
  return check.state == ChainState::Ok ? state : state + " at " + std::to_string(check.block);
}

// The chain followed block by block, every block met remembered, each rule in its order.
ChainCheck followed(const std::vector<std::uint32_t>& words, std::uint32_t allocated,
                    std::uint32_t start, std::uint32_t count, bool contiguous) {
  const auto held = static_cast<std::uint32_t>(words.size());
  std::set<std::uint32_t> met;
  std::uint32_t block = start;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0 && contiguous) block = start + i;
    if (i > 0 && !contiguous) {
      if ((words[block] & kNextReadable) == 0) return {ChainState::Unreadable, block};
      block = words[block] & block_word::kBlockMask;
    }
    if (met.contains(block)) return {ChainState::Looping, block};
    if (block >= allocated) return {ChainState::Damaged, block};
    if (block >= held) return {ChainState::Unreadable, block};
    if ((words[block] & kGood) == 0) return {ChainState::Damaged, block};
    met.insert(block);
  }
  return {};
}

// Blocks that some chain reaches: contiguous ranges, and the links from each linked start.
std::uint64_t unreferencedBadOf(const std::vector<std::uint32_t>& words,
                                const std::vector<FileEntry>& chains) {
  const auto held = static_cast<std::uint32_t>(words.size());
  std::set<std::uint32_t> reached;
  for (const FileEntry& chain : chains) {
    if (chain.blockCount == 0) continue;
    if (chain.contiguous) {
      for (std::uint64_t b = chain.startBlock;
           b < std::uint64_t{chain.startBlock} + chain.blockCount; ++b) {
        reached.insert(static_cast<std::uint32_t>(b));
      }
      continue;
    }
    for (std::uint32_t b = chain.startBlock; b < held && reached.insert(b).second;) {
      if ((words[b] & kNextReadable) == 0) break;
      b = words[b] & block_word::kBlockMask;
    }
  }
  std::uint64_t bad = 0;
  for (std::uint32_t b = 0; b < held; ++b) {
    bad += (words[b] & kGood) == 0 && !reached.contains(b) ? 1 : 0;
  }
  return bad;
}

// Random next-block graphs with loops, tails into loops, bad blocks, fields that did not come,
// blocks outside and past the allocated count: every chain, judged in a random order by one
// judge that remembers, against the chain followed afresh.
TEST(ChainJudge, AgreesWithEveryChainFollowedAfresh) {
  testing::SameEveryRun random(2023);
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t held = 1 + random() % 60;
    const std::uint32_t allocated = held + random() % 4;
    std::vector<std::uint32_t> words(held);
    for (std::uint32_t& word : words) {
      word = random() % (allocated + 6);
      if (random() % 10 != 0) word |= kGood;
      if (random() % 20 != 0) word |= kNextReadable;
    }
    std::vector<FileEntry> chains;
    for (int i = 0; i < 300; ++i) {
      FileEntry chain;
      chain.startBlock = random() % (allocated + 6);
      chain.blockCount = random() % (held + 8);
      chain.contiguous = random() % 3 == 0;
      chains.push_back(chain);
    }
    ChainJudge judge(words, allocated);
    for (const FileEntry& chain : chains) {
      judge.cover(chain.startBlock, chain.blockCount, chain.contiguous);
    }
    for (const FileEntry& chain : chains) {
      ASSERT_EQ(
          text(judge.judge(chain.startBlock, chain.blockCount, chain.contiguous)),
          text(followed(words, allocated, chain.startBlock, chain.blockCount, chain.contiguous)))
          << "round " << round << ": " << chain.startBlock << ", " << chain.blockCount
          << (chain.contiguous ? " contiguous" : " linked");
    }
    EXPECT_EQ(judge.unreferencedBad(), unreferencedBadOf(words, chains)) << "round " << round;
  }
}

// Each rule, worked by hand, over blocks 0-9 held of 12 allocated.
TEST(ChainJudge, MeetsEachRuleWhereItComes) {
  std::vector<std::uint32_t> words(10, 0);
  const auto link = [&](std::uint32_t from, std::uint32_t to) {
    words[from] = to | kGood | kNextReadable;
  };
  link(0, 1);
  link(1, 2);
  link(2, 0);  // 0, 1, 2 loop
  link(3, 4);
  words[4] = 5;      // bad
  link(5, 11);       // into a block past what is held, below the allocated count
  link(6, 13);       // past the allocated count
  words[7] = kGood;  // its field did not come
  link(8, 1);        // a tail into the loop
  link(9, 9);        // names itself
  struct Case {
    std::uint32_t start, count;
    bool contiguous;
    ChainCheck expected;
  };
  const std::vector<Case> cases = {
      {0, 3, false, {}},
      {0, 4, false, {ChainState::Looping, 0}},
      {1, 4, false, {ChainState::Looping, 1}},
      {8, 4, false, {}},
      {8, 5, false, {ChainState::Looping, 1}},
      {3, 1, false, {}},
      {3, 2, false, {ChainState::Damaged, 4}},
      {5, 2, false, {ChainState::Unreadable, 11}},
      {6, 2, false, {ChainState::Damaged, 13}},
      {7, 1, false, {}},
      {7, 2, false, {ChainState::Unreadable, 7}},
      {9, 1, false, {}},
      {9, 2, false, {ChainState::Looping, 9}},
      {0, 4, true, {}},
      {0, 5, true, {ChainState::Damaged, 4}},
      {5, 5, true, {}},
      {5, 6, true, {ChainState::Unreadable, 10}},
      {5, 8, true, {ChainState::Unreadable, 10}},
      {12, 1, true, {ChainState::Damaged, 12}},
      {11, 1, false, {ChainState::Unreadable, 11}},
      {0, 0, true, {}},
      {4, 0, false, {}},
  };
  ChainJudge judge(words, 12);
  for (const Case& c : cases) {
    EXPECT_EQ(text(judge.judge(c.start, c.count, c.contiguous)), text(c.expected))
        << c.start << ", " << c.count << (c.contiguous ? " contiguous" : " linked");
  }
}

// A million chains naming the same long linked chain, and as many naming a long range, each
// answered from what the first one found.
TEST(ChainJudge, ManyEntriesOverLongChainsCostTheBlocksOnce) {
  constexpr std::uint32_t kHeld = 1000000;
  std::vector<std::uint32_t> words(kHeld);
  for (std::uint32_t b = 0; b < kHeld; ++b) words[b] = ((b + 1) % kHeld) | kGood | kNextReadable;
  words[kHeld - 7] &= ~kGood;
  ChainJudge judge(std::move(words), kHeld);
  for (std::uint32_t i = 0; i < 1000000; ++i) {
    const std::uint32_t start = i % 3;
    ASSERT_EQ(text(judge.judge(start, kHeld, i % 2 == 0)), "damaged at 999993");
  }
}

}  // namespace
}  // namespace zelk
