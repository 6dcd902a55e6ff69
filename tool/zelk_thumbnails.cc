/*
 * Copies the PNG images that a package's header bytes hold into the output folder, at most two
 * files a package. One stem is chosen for both, then each image's recorded area is clamped to the
 * header, cut to its PNG stream and written. A failed image gets one line on the error stream, and
 * the other is still tried. Stems given out are remembered in the writer, so names stay apart only
 * among packages handed to the same one.
 */
#include "tool/zelk_thumbnails.h"

#include <array>
#include <optional>

#include "extract/entry_path.h"
#include "extract/package_copy.h"
#include "platform/output_tree.h"
#include "platform/path_rules.h"
#include "tool/png_extent.h"

namespace zelk {
namespace {

// The longest name a file system here keeps; a longer one would not be the name asked for.
constexpr std::size_t kLongestName = 255;

struct Image {
  const ImageField& field;
  std::string_view what;    // as its line names it
  std::string_view suffix;  // after the stem
};

std::string_view fileNameOf(std::string_view path) {
  // Walks back to the last separator: "in/a.con" gives "a.con", and a path ending in a separator
  // gives an empty name, for which stemFor puts "package".
  std::size_t start = path.size();
  while (start > 0 && !platform::isPathSeparator(path[start - 1])) --start;
  return path.substr(start);
}

// The image's bytes within the header's, as far as they reach.
std::span<const std::uint8_t> areaOf(const ImageField& field,
                                     std::span<const std::uint8_t> header) {
  // An offset past the end would make the subspan undefined and the subtraction wrap, so it is
  // ruled out first.
  if (field.offset >= header.size()) return {};
  return header.subspan(field.offset)
      .first(std::min<std::uint64_t>(field.area, header.size() - field.offset));
}

bool writeFile(platform::OutputTree& tree, const std::string& name, ByteView bytes) {
  if (name.size() > kLongestName) return false;
  if (tree.createFolders({}) != platform::OpenStatus::Opened) return false;
  platform::FileCreator creator(tree);
  platform::CreatedFile created = creator.createFile({}, name);
  if (created.status != platform::OpenStatus::Opened) return false;
  const std::array<platform::ConstBytes, 1> pieces = {bytes};
  return created.file->writeAll(pieces);
}

}  // namespace

std::string ThumbnailWriter::stemFor(std::string_view packagePath) {
  std::string name(fileNameOf(packagePath));
  if (name.empty()) name = "package";
  std::string stem = name;
  // Both names have to be free at once, which keeps the pair on one stem. With "a.con" taken, the
  // stems tried are "a.con~2", then "a.con~3".
  for (unsigned n = 2;
       taken_.contains(stem + ".thumbnail.png") || taken_.contains(stem + ".title-thumbnail.png");
       ++n) {
    stem = name + "~" + std::to_string(n);
  }
  taken_.insert(stem + ".thumbnail.png");
  taken_.insert(stem + ".title-thumbnail.png");
  return stem;
}

bool ThumbnailWriter::write(std::string_view packagePath, const StfsPackage& package,
                            const PackageMetadata& metadata, std::span<const std::uint8_t> header) {
  const std::array<Image, 2> images = {{
      {metadata.thumbnail, "thumbnail", ".thumbnail.png"},
      {metadata.titleThumbnail, "title thumbnail", ".title-thumbnail.png"},
  }};
  // Leaves before a stem is taken, so a package without images does not push a later namesake to
  // `~2`.
  if (images[0].field.recordedSize == 0 && images[1].field.recordedSize == 0) return true;
  const std::string stem = stemFor(packagePath);
  // Never written through the package itself, should it lie in the folder under such a name.
  platform::OutputTree tree(platform::toFileSystemPath(outputFolderRoot(folder_)),
                            packageFileIdentity(package));
  bool allWritten = true;
  for (const Image& image : images) {
    if (image.field.recordedSize == 0) continue;
    const std::optional<ByteView> png =
        pngStream(areaOf(image.field, header), image.field.recordedSize);
    std::string line;
    if (!png) {
      appendShown(line, packagePath, errShown_);
      line.append(": ").append(image.what).append(" is not a PNG\n");
    } else if (const std::string name = stem + std::string(image.suffix);
               !writeFile(tree, name, *png)) {
      line = shownLine("can't write ", joinPath(folder_, name), errShown_);
    }
    if (!line.empty()) {
      err_ << line;
      allWritten = false;
    }
  }
  return allWritten;
}

}  // namespace zelk
