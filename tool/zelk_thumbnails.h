// The images of `zelk info --thumbnails FOLDER`: each package's thumbnail and title thumbnail as
// `<package's file name>.thumbnail.png` and `<package's file name>.title-thumbnail.png`, the
// PNG stream through its IEND chunk. A package whose file name was taken earlier in the run gets
// `~2`, `~3` after it, the same for both its images. FOLDER is the user's own path, made when
// missing; the files beneath it are written by extraction's rules (platform/output_tree.h).
#pragma once

#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "extract/shown_text.h"
#include "stfs/package_metadata.h"
#include "stfs/stfs_package.h"

namespace zelk {

class ThumbnailWriter {
 public:
  ThumbnailWriter(std::string folder, std::ostream& err, TextShown errShown)
      : folder_(std::move(folder)), err_(err), errShown_(errShown) {}

  // Writes the images `header` (the package's metadata bytes) holds; false when one that the
  // header records was not written, with its line on standard error: `<package>: thumbnail is
  // not a PNG` (or title thumbnail) or `can't write <path>`.
  bool write(std::string_view packagePath, const StfsPackage& package,
             const PackageMetadata& metadata, std::span<const std::uint8_t> header);

 private:
  std::string stemFor(std::string_view packagePath);

  std::string folder_;
  std::ostream& err_;
  TextShown errShown_;
  std::set<std::string> taken_;  // every file name written to, or meant for, in the run
};

}  // namespace zelk
