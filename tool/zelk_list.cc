/*
 * Prints the entries of each package as bare paths, as long lines or as JSON lines. runList hands
 * a ListCommand to forEachPackage, which calls it back with each package it could read, or with
 * the reason it couldn't. For a readable package, appendEntryLines walks the listing and appends
 * to the text of one OutputLines, which is told after every line and can report a refused write.
 * That report travels back through the command's result, ends the walk and makes the exit status
 * 1.
 */
#include "tool/zelk_list.h"

#include <array>
#include <optional>

#include "extract/entry_listing.h"
#include "stfs/entry_time.h"
#include "tool/json_lines.h"
#include "tool/listed_paths.h"
#include "tool/output_lines.h"
#include "tool/zelk_packages.h"

namespace zelk {
namespace {

// These words are output that scripts may match, in both -l and JSON. There is no default case, so
// a compiler can warn when a verdict is added without a word.
std::string_view verdictText(EntryVerdict verdict) {
  switch (verdict) {
    case EntryVerdict::Ok:
      return "ok";
    case EntryVerdict::UnsafeName:
      return "unsafe-name";
    case EntryVerdict::IllFormedName:
      return "ill-formed-name";
    case EntryVerdict::Damaged:
      return "damaged";
    case EntryVerdict::Looping:
      return "looping";
  }
  return {};
}

// Right-aligned in `width` columns.
void appendNumber(std::string& line, std::uint64_t value, std::size_t width) {
  // Twenty digits are enough for the largest value, 18446744073709551615.
  std::array<char, 20> digits{};
  std::size_t count = 0;
  // The digits come out lowest first and are copied back in reverse. The body runs once even for
  // zero, which gives "0" and not an empty column.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // A number wider than the column is written whole and pushes the line out. The test also keeps
  // the unsigned subtraction from wrapping. For 5000 in 10 columns, six spaces go first.
  if (count < width) line.append(width - count, ' ');
  while (count > 0) line.push_back(digits[--count]);
}

// "- 4096 2002-11-15 00:01:00 ok saves/slot1.sav"
void appendLongLine(std::string& line, const ListedEntry& listed, ListedPaths& paths) {
  const FileEntry& entry = *listed.entry;
  line.push_back(entry.isDirectory ? 'd' : '-');
  line.push_back(' ');
  appendNumber(line, entry.size, 10);
  line.push_back(' ');
  if (const std::optional<EntryTime> updated = decodeEntryTime(entry.updated)) {
    appendEntryTimeText(line, *updated);
  } else {
    line.append("-                  ");  // as wide as a date and time
  }
  line.push_back(' ');
  line.append(verdictText(listed.verdict));
  line.push_back(' ');
  paths.append(line, listed);
}

void appendJsonLine(std::string& line, std::string_view package, const ListedEntry& listed,
                    ListedPaths& paths) {
  const FileEntry& entry = *listed.entry;
  std::string path;
  // The path is built in a string of its own, not straight into `line`, because the object has to
  // escape it as a JSON value.
  paths.append(path, listed);
  // A stamp that names no moment becomes null, where the long form shows a dash.
  const auto time = [](std::uint32_t packed) -> std::optional<std::string> {
    const std::optional<EntryTime> decoded = decodeEntryTime(packed);
    if (!decoded) return std::nullopt;
    return entryTimeJsonText(*decoded);
  };
  const std::optional<std::string> updated = time(entry.updated);
  const std::optional<std::string> accessed = time(entry.accessed);
  JsonObject object;
  object.string("package", package)
      .signedNumber("index", entry.index)
      .string("path", path)
      .string("kind", entry.isDirectory ? "folder" : "file")
      .unsignedNumber("size", entry.size)
      .stringOrNull("updated", updated)
      .stringOrNull("accessed", accessed)
      .unsignedNumber("blocks", entry.blockCount)
      .unsignedNumber("start_block", entry.startBlock)
      .boolean("contiguous", entry.contiguous)
      .string("verdict", verdictText(listed.verdict));
  object.appendLine(line);
}

}  // namespace

bool appendEntryLines(const PackageAtHand& at, const ListOptions& options, OutputLines& out) {
  // Each of these three is built from the one before, so keep them in this order and in this scope
  // for as long as the loop runs.
  const EntriesByIndex entriesByIndex = buildEntriesByIndex(at.entries);
  EntryListing listing(at.entries, entriesByIndex, at.package);
  // JSON gets the exact bytes whatever `outShown` says; escaping for a terminal is for the text
  // forms.
  ListedPaths paths(listing, options.json ? PathBytes::Exact : PathBytes::Shown, options.outShown);
  std::string& text = out.text();
  while (!listing.done()) {
    const ListedEntry listed = listing.next();
    // JSON is tested first, so -l makes no difference beside --json.
    if (options.json) {
      appendJsonLine(text, at.path, listed, paths);
    } else {
      if (options.longForm) {
        appendLongLine(text, listed, paths);
      } else {
        paths.append(text, listed);
      }
      text.push_back('\n');
    }
    if (!out.lineDone()) return false;
  }
  return true;
}

namespace {

// Lives for the whole run, so the output buffer and the memory of earlier headings carry over from
// package to package.
class ListCommand final : public PackageCommand {
 public:
  ListCommand(const ListOptions& options, bool headed, std::ostream& out)
      : options_(options), headed_(headed), out_(out) {}

  Outcome read(const PackageAtHand& at) override {
    std::string& text = out_.text();
    // JSON needs no heading, since each of its lines names the package.
    if (headed_ && !options_.json) {
      // As ls shows several folders: a line naming each, an empty line between them.
      if (anyHeaded_) text.push_back('\n');
      anyHeaded_ = true;
      appendShown(text, at.path, options_.outShown);
      text.append(":\n");
    }
    if (!appendEntryLines(at, options_, out_)) return {{}, true};
    // The second value says whether to stop. Flushing here catches a write refused after the last
    // line was handed over.
    return {{}, !out_.flush()};
  }

  void unread(std::string_view path, std::string_view reason) override {
    // In the text forms a package that can't be read adds nothing to standard output. JSON gives
    // it a line with "error" in place of entries.
    if (!options_.json) return;
    JsonObject().string("package", path).string("error", reason).appendLine(out_.text());
    out_.flush();
  }

 private:
  // A reference, so the options have to outlive the command; runList's caller holds them.
  const ListOptions& options_;
  bool headed_;
  OutputLines out_;
  bool anyHeaded_ = false;
};

}  // namespace

int runList(std::span<const std::string> operands, const ListOptions& options, std::ostream& out,
            std::ostream& err) {
  // A recursive run has headings even if it finds a single package, so the form depends on the
  // arguments and not on what is in the folders.
  ListCommand command(options, operands.size() > 1 || options.recursive, out);
  const PackageWalk walk =
      forEachPackage(operands, options.recursive, err, options.errShown, command);
  // Verdicts play no part: a package with damaged or unsafe entries was still read and leaves the
  // status at 0.
  return walk.everyPackageRead && !walk.stopped ? 0 : 1;
}

}  // namespace zelk
