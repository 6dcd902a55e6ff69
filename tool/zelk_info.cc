/*
 * Shows what each package's header says, as text or as JSON lines, and writes its images when a
 * folder is given. runInfo passes one InfoCommand to forEachPackage; its read fills the output
 * buffer, flushes it and then tries the images. A failed image is only remembered in the command,
 * while refused output is reported in the Outcome; either makes the exit status 1.
 */
#include "tool/zelk_info.h"

#include <optional>

#include "tool/json_lines.h"
#include "tool/output_lines.h"
#include "tool/zelk_packages.h"
#include "tool/zelk_thumbnails.h"

namespace zelk {
namespace {

class InfoCommand final : public PackageCommand {
 public:
  InfoCommand(const InfoOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out) {
    if (options.thumbnails) thumbnails_.emplace(*options.thumbnails, err, options.errShown);
  }

  bool everyImageWritten() const { return everyImageWritten_; }

  Outcome read(const PackageAtHand& at) override {
    const std::vector<std::uint8_t> header = readMetadataBytes(at.package);
    const std::optional<PackageMetadata> metadata = readPackageMetadata(header);
    // The file was cut short since it was opened: its magic is no longer there.
    if (!metadata) return {kReasonFileTooSmall, false};
    // A tableShift of 1 gives two table copies, any other value one. The facts refer to metadata
    // without copying it, so they must not outlive this call.
    const PackageFacts facts{at.path, *metadata, at.entries.size(),
                             hashLevels(metadata->allocatedBlocks),
                             at.package.header().tableShift == 1 ? 2u : 1u};
    std::string& text = out_.text();
    if (options_.json) {
      appendInfoJson(text, facts);
    } else {
      // The blank line goes before each package but the first one shown, so none trails after the
      // last.
      if (anyShown_) text.push_back('\n');
      appendInfoText(text, facts, options_.outShown);
    }
    anyShown_ = true;
    const bool outputTaken = out_.flush();
    if (thumbnails_ && !thumbnails_->write(at.path, at.package, *metadata, header)) {
      everyImageWritten_ = false;
    }
    return {{}, !outputTaken};
  }

  void unread(std::string_view path, std::string_view reason) override {
    // In text mode standard output gets nothing for such a package.
    if (!options_.json) return;
    JsonObject().string("package", path).string("error", reason).appendLine(out_.text());
    out_.flush();
  }

 private:
  const InfoOptions& options_;
  OutputLines out_;
  std::optional<ThumbnailWriter> thumbnails_;
  bool anyShown_ = false;
  bool everyImageWritten_ = true;
};

}  // namespace

int runInfo(std::span<const std::string> operands, const InfoOptions& options, std::ostream& out,
            std::ostream& err) {
  InfoCommand command(options, out, err);
  const PackageWalk walk =
      forEachPackage(operands, options.recursive, err, options.errShown, command);
  return walk.everyPackageRead && !walk.stopped && command.everyImageWritten() ? 0 : 1;
}

}  // namespace zelk
