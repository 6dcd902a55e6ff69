#include "stfs/chain_verdicts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "stfs/chain_walk.h"
#include "tests/support/reader_oracle.h"

namespace zelk {
namespace {

constexpr std::uint32_t kMaxBlockNumber = 0xFFFFFF;  // the largest 24-bit block number

// Blocks 0 to 19 of a two-copy package, chains of every shape: a loop entered from a tail, a
// tail into a chain that leaves the package, a chain that ends outside, a block naming itself,
// and chains that join another part way. Block 20 and beyond lie outside.
StfsPackage shapesPackage() {
  builder::PackageBuilder layout(builder::conPackage().header);
  // Each list links its blocks in turn: every block names the one after it.
  const std::vector<std::vector<std::uint32_t>> chains = {
      {0, 1, 2, 3, 1},                     // 0, then the loop 1, 2, 3
      {4, 5, 6, 500},                      // leaves the package after 6
      {7, 8, 4},                           // joins 4's chain
      {9, 9},                              // names itself
      {10, 11, 12, builder::kEndOfChain},  // ends outside
      {13, 0},                             // joins the loop before it
      {14, 2},                             // and inside it
      {15, 16, 17, 18, 19, 15},            // a loop of five
  };
  for (const std::vector<std::uint32_t>& chain : chains) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      const std::string contents = builder::patternBytes(builder::kBlock, 100 + chain[i]);
      layout.putBlock(chain[i], std::vector<std::uint8_t>(contents.begin(), contents.end()));
      layout.setNextBlock(chain[i], chain[i + 1]);
    }
  }
  LoadOutcome outcome = oracle::loadBytes(layout.bytes());
  EXPECT_EQ(outcome.status, LoadStatus::Accepted);
  return *outcome.package;
}

constexpr ChainVerdict kWhole = ChainVerdict::Whole;
constexpr ChainVerdict kLooping = ChainVerdict::Looping;
constexpr ChainVerdict kUnreadable = ChainVerdict::Unreadable;

struct Question {
  std::uint32_t start, count;
  bool contiguous;
};

// The verdict of following the chain block by block, every block's offset remembered: once one
// comes again the rest of the chain goes round blocks already read.
ChainVerdict followedVerdict(const StfsPackage& package, const Question& q) {
  std::set<std::uint64_t> seen;
  ChainWalk walk(package, q.start, q.count, q.contiguous);
  while (const std::optional<std::uint64_t> offset = walk.nextBlock()) {
    if (!seen.insert(*offset).second) return kLooping;
  }
  return walk.damaged() ? kUnreadable : kWhole;
}

// Verdicts worked out by hand from the shapes above, each asked of a fresh memo and then of one
// that has answered every question before it.
TEST(ChainVerdicts, HandWorkedVerdicts) {
  struct Case {
    const char* what;
    Question question;
    ChainVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"no blocks, from outside", {20, 0, false}, kWhole},
      {"one block", {0, 1, false}, kWhole},
      {"a tail into a loop, far round it", {0, 1000, false}, kLooping},
      {"a tail into a loop, up to its last block", {0, 4, false}, kWhole},
      {"a tail into a loop, back to its first block", {0, 5, false}, kLooping},
      {"up to the block before the chain leaves", {4, 3, false}, kWhole},
      {"on to the block outside", {4, 4, false}, kUnreadable},
      {"joining that chain, up to its last block inside", {7, 5, false}, kWhole},
      {"joining that chain, one block more", {7, 6, false}, kUnreadable},
      {"a block naming itself, the largest count", {9, kMaxBlockNumber, false}, kLooping},
      {"a block naming itself, once", {9, 1, false}, kWhole},
      {"a block naming itself, twice", {9, 2, false}, kLooping},
      {"up to the end of the chain", {10, 3, false}, kWhole},
      {"past the end of the chain: the all-ones block", {10, 4, false}, kUnreadable},
      {"a tail joining the loop's tail", {13, 1000, false}, kLooping},
      {"a tail joining the loop's tail, each block once", {13, 5, false}, kWhole},
      {"a tail joining the loop's tail, one more", {13, 6, false}, kLooping},
      {"a tail joining the loop itself", {14, 1000, false}, kLooping},
      {"a tail joining the loop itself, each block once", {14, 4, false}, kWhole},
      {"a tail joining the loop itself, one more", {14, 5, false}, kLooping},
      {"a loop of five", {15, 1000, false}, kLooping},
      {"a loop of five, once round", {15, 5, false}, kWhole},
      {"a loop of five, back to its start", {15, 6, false}, kLooping},
      {"first block outside", {20, 1, false}, kUnreadable},
      {"a start wider than a block field", {kMaxBlockNumber + 1, 1, false}, kUnreadable},
      {"contiguous, to the last block inside", {0, 20, true}, kWhole},
      {"contiguous, one block past it", {0, 21, true}, kUnreadable},
      {"contiguous, from the middle", {15, 5, true}, kWhole},
      {"contiguous, numbers wrapping past 32 bits", {0xFFFFFFFF, 2, true}, kUnreadable},
      {"contiguous, the largest count from the largest start",
       {kMaxBlockNumber, kMaxBlockNumber, true},
       kUnreadable},
  };
  const StfsPackage package = shapesPackage();
  ChainVerdicts everyQuestion(package);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Question& q = c.question;
    const bool readable = c.verdict != kUnreadable;
    EXPECT_EQ(ChainVerdicts(package).readable(q.start, q.count, q.contiguous), readable);
    EXPECT_EQ(everyQuestion.readable(q.start, q.count, q.contiguous), readable);
    EXPECT_EQ(ChainVerdicts(package).verdict(q.start, q.count, q.contiguous), c.verdict);
    EXPECT_EQ(everyQuestion.verdict(q.start, q.count, q.contiguous), c.verdict);
    // The oracle follows every block: a loop of the largest count is millions of steps.
    if (q.count <= 1000) {
      EXPECT_EQ(oracle::chainIsReadable(package, q.start, q.count, q.contiguous), readable);
    }
  }
}

// Whatever the order of the questions, the remembered lengths give the answer of following each
// chain block by block.
TEST(ChainVerdicts, AgreeWithFollowingEveryChainInAnyOrder) {
  const StfsPackage package = shapesPackage();
  std::vector<Question> questions;
  for (std::uint32_t start = 0; start < 24; ++start) {
    for (const std::uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 20u, 21u, 1000u}) {
      questions.push_back({start, count, false});
      questions.push_back({start, count, true});
    }
  }
  questions.push_back({1, kMaxBlockNumber, false});
  questions.push_back({kMaxBlockNumber, 1, false});
  questions.push_back({kMaxBlockNumber, kMaxBlockNumber, true});
  for (const bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "last question first" : "first question first");
    if (backwards) std::reverse(questions.begin(), questions.end());
    ChainVerdicts verdicts(package);
    for (const Question& q : questions) {
      const bool followed = chainIsReadable(package, q.start, q.count, q.contiguous);
      EXPECT_EQ(verdicts.readable(q.start, q.count, q.contiguous), followed)
          << "start " << q.start << ", count " << q.count << ", contiguous " << q.contiguous;
      EXPECT_EQ(verdicts.verdict(q.start, q.count, q.contiguous), followedVerdict(package, q))
          << "start " << q.start << ", count " << q.count << ", contiguous " << q.contiguous;
      if (q.count <= 1000) {
        EXPECT_EQ(oracle::chainIsReadable(package, q.start, q.count, q.contiguous), followed);
      }
    }
  }
}

}  // namespace
}  // namespace zelk
