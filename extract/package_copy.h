// Copying runs of the package into an output file, from wherever its source holds them: the
// package file's runs by the kernel or through a buffer (platform/file_copy.h), a package held in
// memory with gather writes straight from it.
#pragma once

#include <optional>
#include <span>

#include "platform/file_copy.h"
#include "platform/file_identity.h"
#include "platform/output_tree.h"
#include "stfs/chain_walk.h"
#include "stfs/stfs_package.h"

namespace zelk {

// Appends the runs, in order, to `to`. ReadShort when a run lies past the package's length (for a
// file, the length it had when opened) or its bytes did not come. Safe to call from several
// threads at once, each with a buffer of its own.
platform::CopyResult copyPackageRuns(const StfsPackage& package, std::span<const ByteRun> runs,
                                     platform::OutputFile& to, platform::CopyBuffer& buffer);

// The package file's identity, for an output tree that must never write through it; nothing for
// a package held in memory.
std::optional<platform::FileIdentity> packageFileIdentity(const StfsPackage& package);

}  // namespace zelk
