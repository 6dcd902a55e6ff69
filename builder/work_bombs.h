// Packages small on disk but huge in work: chains and tables that loop, so that a few kilobytes
// list millions of entries or name millions of blocks. Each comes with its regular layout: the
// same tree laid out plainly, one block per block of contents and one slot per entry, which any
// extraction of the bomb must reproduce.
#pragma once

#include <optional>
#include <string_view>

#include "builder/package_builder.h"

namespace zelk::builder {

enum class WorkBomb {
  LoopingFiles,     // 64 files, each a chain of 2^24 - 1 blocks looping on one block
  LoopingTable,     // a table of 65,535 blocks looping over two, every entry a looping chain
  SelfNamingTable,  // a table block naming itself 65,535 times: 63 files and a folder "."
  DeepFolders,      // a table block naming itself 65,535 times: a 63-deep folder chain and a file
  // A table block naming itself 65,535 times, its 64 files named `a` and `A` in turn: names that a
  // disk ignoring case takes as one, so the package goes strictly in table order.
  CaseFoldedTable,
  // The same over a loop of 128 table blocks: 8,192 files in pairs equal but for case.
  CaseFoldedPairs,
};

// The name make_packages knows each bomb by, and back.
std::string_view workBombName(WorkBomb bomb);
std::optional<WorkBomb> workBombNamed(std::string_view name);

Bytes buildWorkBomb(WorkBomb bomb);
PackagePlan regularLayoutOf(WorkBomb bomb);

}  // namespace zelk::builder
