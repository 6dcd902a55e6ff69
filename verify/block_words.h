// One 32-bit word for each data block that verification reads: what hashing found of the block,
// and then what judging chains learns of the chain from it. Four bytes a block, so that the
// 4,913,000 blocks a tree of three levels covers cost under 20 MB.
#pragma once

#include <cstdint>

namespace zelk::block_word {

// The next-block field that extraction follows from this block; once the chain from the block
// is judged, the block where that chain goes wrong instead.
inline constexpr std::uint32_t kBlockMask = 0xFFFFFF;
inline constexpr std::uint32_t kGood = 1u << 24;          // its table trusted, its hash matching
inline constexpr std::uint32_t kNextReadable = 1u << 25;  // its next-block field came
inline constexpr std::uint32_t kReferenced = 1u << 26;    // a chain reaches it

// Where judging stands with the chain from the block.
inline constexpr unsigned kStateShift = 27;
inline constexpr std::uint32_t kStateMask = 3u << kStateShift;
inline constexpr std::uint32_t kOnPath = 1u << kStateShift;  // on the walk under way
inline constexpr std::uint32_t kJudged = 2u << kStateShift;  // event and distance known

// With kJudged: what the chain from the block meets (a ChainState).
inline constexpr unsigned kEventShift = 29;
inline constexpr std::uint32_t kEventMask = 3u << kEventShift;

}  // namespace zelk::block_word
