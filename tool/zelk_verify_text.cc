// What `zelk verify` says of one package, as text and as JSON.
#include <string>
#include <string_view>
#include <vector>

#include "extract/entry_listing.h"
#include "tool/json_lines.h"
#include "tool/listed_paths.h"
#include "tool/zelk_verify.h"

namespace zelk {
namespace {

// Shared by the text lines, the JSON error and failedChecks, so the three cannot drift apart.
constexpr std::string_view kBeyondCover =
    "allocated block count beyond what the hash tree can cover";
constexpr std::string_view kSignatureGood = "console signature good";
constexpr std::string_view kSignatureNotChecked =
    "signature not checked: LIVE and PIRS packages are signed with a key no package holds";

// The paths of the files a report names, as `zelk list` shows them. They are asked for in table
// order, so the listing is walked once, forward, and only as far as the last file asked for.
class FilePaths {
 public:
  FilePaths(const PackageAtHand& at, PathBytes bytes, TextShown shown)
      : byIndex_(buildEntriesByIndex(at.entries)),
        listing_(at.entries, byIndex_, at.package),
        paths_(listing_, bytes, shown) {}

  // The path of the entry in slot `index`, appended; it comes after every one asked for before.
  void append(std::string& line, std::size_t index) {
    // Entries passed on the way are not kept. Asked for slots 1 and 3, the first call stops at 1
    // and the second drops 2 and stops at 3. Asking for 1 after that would run to the end of the
    // table and append nothing, as would a slot that the listing does not yield.
    while (!listing_.done()) {
      const ListedEntry listed = listing_.next();
      if (static_cast<std::size_t>(listed.entry->index) == index) {
        paths_.append(line, listed);
        return;
      }
    }
  }

 private:
  // The order of these three matters: each is built from the one declared before it.
  EntriesByIndex byIndex_;
  EntryListing listing_;
  ListedPaths paths_;
};

std::string_view verdictWord(ChainState state) {
  // Without a default label, a compiler that warns about unhandled enumerators can point here when
  // a state is added.
  switch (state) {
    case ChainState::Ok:
      return "ok";
    case ChainState::Damaged:
      return "damaged";
    case ChainState::Looping:
      return "looping";
    case ChainState::Unreadable:
      return "unreadable";
  }
  return {};
}

// "damaged at block 12", for a chain that is not Ok.
std::string chainText(const ChainCheck& chain) {
  // Every state but the first two falls through to "unreadable", Ok included, so callers test for
  // Ok before they ask.
  const std::string_view words = chain.state == ChainState::Damaged   ? "damaged at block "
                                 : chain.state == ChainState::Looping ? "chain repeats block "
                                                                      : "unreadable at block ";
  return std::string(words) + std::to_string(chain.block);
}

std::string tableText(const BadTable& table) {
  return "hash table does not match (level " + std::to_string(table.level) + ", data blocks " +
         std::to_string(table.firstBlock) + " to " + std::to_string(table.lastBlock) + ")";
}

// What failed, for the package's last line: "header hash does not match; 2 of 5 files damaged".
std::string failures(const VerifyReport& report) {
  // The parts follow the order in which TextLines::problems prints its lines; keep the two in
  // step. Unlike there, bad tables and damaged files are given as counts, so the last line stays
  // short however many there are.
  std::vector<std::string> parts;
  if (!report.headerHashGood) parts.emplace_back("header hash does not match");
  if (!report.topHashGood) parts.emplace_back("top hash does not match");
  const std::size_t tables = report.badTables.size();
  if (tables == 1) parts.emplace_back("1 hash table does not match");
  if (tables > 1) parts.push_back(std::to_string(tables) + " hash tables do not match");
  if (report.signature == SignatureState::Bad) {
    parts.emplace_back("console signature does not match");
  }
  // One wording for a damaged, looping or unreadable table; the problem line tells them apart.
  if (report.fileTable.state != ChainState::Ok) parts.emplace_back("file table damaged");
  if (const std::size_t damaged = report.damagedFiles(); damaged > 0) {
    parts.push_back(std::to_string(damaged) + " of " + std::to_string(report.files.size()) +
                    " files damaged");
  }
  std::string text;
  // The separator goes before each part but the first. Two bad tables and a bad file table give "2
  // hash tables do not match; file table damaged".
  for (const std::string& part : parts) text.append(text.empty() ? "" : "; ").append(part);
  return text;
}

std::string lastLineText(const VerifyReport& report) {
  if (!report.verified()) return "not verified (" + failures(report) + ")";
  return "verified (" + std::to_string(report.files.size()) + " files, " +
         std::to_string(report.blocksChecked) + " blocks; " +
         std::string(report.signature == SignatureState::Good ? kSignatureGood
                                                              : kSignatureNotChecked) +
         ")";
}

// Builds each line directly in the output's own buffer, then calls lineDone, whose false means
// that a write was refused. The methods hand that result up.
class TextLines {
 public:
  TextLines(const PackageAtHand& at, TextShown shown, OutputLines& out)
      : at_(at), shown_(shown), out_(out) {}

  // "<package>: <what>"
  bool line(std::string_view what) {
    begin();
    out_.text().append(what).push_back('\n');
    return out_.lineDone();
  }

  // False means that the output refused a line, not that a problem was found; it ends the work at
  // once. In each condition the line is written only if the check failed, so a good report prints
  // nothing and yields true.
  bool problems(const VerifyReport& report) {
    if (!report.headerHashGood && !line("header hash does not match")) return false;
    if (!report.topHashGood && !line("top hash does not match")) return false;
    for (const BadTable& table : report.badTables) {
      if (!line(tableText(table))) return false;
    }
    if (report.signature == SignatureState::Bad && !line("console signature does not match")) {
      return false;
    }
    if (report.fileTable.state != ChainState::Ok &&
        !line("file table: " + chainText(report.fileTable))) {
      return false;
    }
    // Leaves before the lookup is built, so a package with good files does not pay for an index of
    // its entries.
    if (report.damagedFiles() == 0) return true;
    FilePaths paths(at_, PathBytes::Shown, shown_);
    for (const FileCheck& file : report.files) {
      // Good files are skipped without asking for their paths. The rest are asked for in the
      // report's order, which has to be rising by slot for the lookup to find them.
      if (file.chain.state == ChainState::Ok) continue;
      begin();
      paths.append(out_.text(), file.index);
      out_.text().append(": ").append(chainText(file.chain)).push_back('\n');
      if (!out_.lineDone()) return false;
    }
    return true;
  }

 private:
  void begin() {
    appendShown(out_.text(), at_.path, shown_);
    out_.text().append(": ");
  }

  const PackageAtHand& at_;
  TextShown shown_;
  OutputLines& out_;
};

bool appendText(const PackageAtHand& at, const VerifyReport& report, TextShown shown,
                OutputLines& out) {
  TextLines lines(at, shown, out);
  // Tested before all else, since the other findings mean nothing for a tree that cannot cover the
  // package. The second line is not tried once the first was refused.
  if (report.beyondTreeCover) {
    return lines.line(kBeyondCover) &&
           lines.line("not verified (" + std::string(kBeyondCover) + ")");
  }
  return lines.problems(report) && lines.line(lastLineText(report));
}

JsonObject chainObject(const ChainCheck& chain) {
  JsonObject object;
  object.string("verdict", verdictWord(chain.state));
  // Block 0 is a real block, so a good chain gets null instead of a number that could be mistaken
  // for a finding.
  if (chain.state == ChainState::Ok) {
    object.null("block");
  } else {
    object.unsignedNumber("block", chain.block);
  }
  return object;
}

std::string_view goodOrBad(bool good) { return good ? "good" : "bad"; }

std::string_view signatureWord(SignatureState signature) {
  return signature == SignatureState::Good  ? "good"
         : signature == SignatureState::Bad ? "bad"
                                            : "not_checkable";
}

// The members before "files", with the object's opening brace.
std::string jsonHead(std::string_view package, const VerifyReport& report) {
  // Built ahead of the object because the members come out in the order of the calls, and the
  // tables stand in the middle.
  JsonArray tables;
  for (const BadTable& table : report.badTables) {
    tables.object(JsonObject()
                      .unsignedNumber("level", table.level)
                      .unsignedNumber("first_block", table.firstBlock)
                      .unsignedNumber("last_block", table.lastBlock));
  }
  std::string head = JsonObject()
                         .string("package", package)
                         .boolean("verified", report.verified())
                         .string("header_hash", goodOrBad(report.headerHashGood))
                         .string("top_hash", goodOrBad(report.topHashGood))
                         .array("tables_bad", tables)
                         .string("signature", signatureWord(report.signature))
                         .object("file_table", chainObject(report.fileTable))
                         .text();
  // Leaves the object open, {"a":1} becoming {"a":1, so that appendJson can add a comma and the
  // file list.
  head.pop_back();  // the closing brace
  return head;
}

// The members after "files", with the object's closing brace.
std::string jsonTail(const VerifyReport& report) {
  JsonArray ranges;
  for (const BlockRange& range : report.copyRuleDiffers) {
    ranges.object(JsonObject()
                      .unsignedNumber("first_block", range.firstBlock)
                      .unsignedNumber("last_block", range.lastBlock));
  }
  std::string tail = JsonObject()
                         .unsignedNumber("blocks_checked", report.blocksChecked)
                         .unsignedNumber("unreferenced_bad", report.unreferencedBad)
                         .array("copy_rule_differs", ranges)
                         .text();
  // What remains starts with a key, so it can follow the comma that appendJson writes after the
  // list.
  return tail.substr(1);  // without the opening brace
}

// The object is written in pieces: a table of millions of files makes one line of hundreds of
// MiB, which is passed on as it is made rather than held whole.
bool appendJson(const PackageAtHand& at, const VerifyReport& report, OutputLines& out) {
  // This reference is used across the lineDone calls below, so it relies on the output keeping the
  // same string as its buffer.
  std::string& text = out.text();
  // The short form has no "files" and no hash members, and its "error" has the key that unread
  // uses for a package that could not be read.
  if (report.beyondTreeCover) {
    JsonObject()
        .string("package", at.path)
        .boolean("verified", false)
        .string("error", kBeyondCover)
        .appendLine(text);
    return out.lineDone();
  }
  text.append(jsonHead(at.path, report)).append(",\"files\":[");
  // The path's exact bytes are asked for whatever outShown says: JSON strings have escapes of
  // their own, and a second layer would change the value a parser gets back.
  FilePaths paths(at, PathBytes::Exact, TextShown::AsStored);
  for (std::size_t i = 0; i < report.files.size(); ++i) {
    const FileCheck& file = report.files[i];
    std::string path;
    paths.append(path, file.index);
    JsonObject object;
    object.unsignedNumber("index", file.index)
        .string("path", path)
        .string("verdict", verdictWord(file.chain.state));
    if (file.chain.state == ChainState::Ok) {
      object.null("block");
    } else {
      object.unsignedNumber("block", file.chain.block);
    }
    // The comma goes before each object but the first, so one file has none and an empty report
    // gives "files":[].
    if (i > 0) text.push_back(',');
    text.append(object.text());
    // Called in the middle of the line: it lets the output pass on what has gathered and adds no
    // newline, which is why the closing piece below appends its own.
    if (!out.lineDone()) return false;
  }
  text.append("],").append(jsonTail(report)).push_back('\n');
  return out.lineDone();
}

}  // namespace

std::string failedChecks(const VerifyReport& report) {
  // Follows the same rule as the printed lines: beyond the tree's cover, that is the only reason
  // given.
  return report.beyondTreeCover ? std::string(kBeyondCover) : failures(report);
}

bool appendVerifyLines(const PackageAtHand& at, const VerifyReport& report,
                       const VerifyCommandOptions& options, OutputLines& out) {
  // True because no write was refused. Quiet is tested first and so would win over json, a pair
  // the command line turns down.
  if (options.quiet) return true;
  if (options.json) return appendJson(at, report, out);
  return appendText(at, report, options.outShown, out);
}

}  // namespace zelk
