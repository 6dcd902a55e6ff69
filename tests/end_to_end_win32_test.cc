// The built zelk_extract.exe as a Windows process (under Wine on the build machine): arguments
// through the wide command line, Unicode names on disk, drive-rooted, drive-relative and relative
// output folders, the names Windows refuses, and links beneath the output folder never followed.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using builder::directory;
using builder::file;
using builder::PackagePlan;
using Tree = std::map<std::string, std::string>;

constexpr const char* kTitle = "Title 00000ABC, ";

fs::path fromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

PackagePlan packageOf(std::vector<builder::EntryPlan> entries) {
  PackagePlan package = builder::conPackage();
  package.header.titleId = 0xABC;
  package.entries = std::move(entries);
  return package;
}

std::string titleFor(const PackagePlan& package) {
  return kTitle + std::to_string(package.entries.size()) + " entries\n";
}

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine has no reparse points of its own; the links it passes through are the host's symbolic
// links, made here with the host's ln. On Windows itself a symbolic link is made, where allowed.
bool makeLink(const fs::path& target, const fs::path& link, bool isFolder) {
  if (underWine()) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return false;
    char* from = unixName(fs::absolute(target).c_str());
    char* at = unixName(fs::absolute(link).c_str());
    const testing::ProcessResult made = testing::runProcess("Z:\\bin\\ln", {"-s", from, at});
    HeapFree(GetProcessHeap(), 0, from);
    HeapFree(GetProcessHeap(), 0, at);
    return made.status == 0;
  }
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (isFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test runs the tool in a fresh working folder.
class WindowsEndToEnd : public ::testing::Test {
 protected:
  testing::ProcessResult runTool(const std::vector<std::string>& args) const {
    testing::ProcessOptions options;
    options.workingDirectory = dir_.path();
    return testing::runTool(args, options);
  }
  void writePackage(const std::string& name, const PackagePlan& package) const {
    testing::writePackage(dir_.path() / fromUtf8(name), package);
  }
  Tree treeOf(const std::string& folder) const {
    return testing::readTree(dir_.path() / fromUtf8(folder));
  }

  testing::TempDir dir_;
};

// Nested names from several scripts, one decomposed, one beyond the BMP: each becomes the same
// Unicode name on disk, found again by its wide name.
TEST_F(WindowsEndToEnd, NonAsciiNamesBecomeTheSameUnicodeNames) {
  const std::string folder = "\xC3\x84rger";                         // Ärger
  const std::string inner = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
  const std::string smile = "\xF0\x9F\x98\x80.txt";                  // 😀.txt
  const std::string decomposed = "e\xCC\x81t\xC3\xA9";               // e + U+0301, then é
  const PackagePlan package =
      packageOf({directory(folder), directory(inner, 0), file(smile, "smile", 1),
                 file(decomposed, "accents", 0), file("\xC3\x9F", "sharp s")});
  writePackage("pkg.con", package);
  const auto result = runTool({"pkg.con", "out"});
  EXPECT_EQ(result.out, titleFor(package) + "Extracted to out\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(treeOf("out"), (Tree{{folder, "<dir>"},
                                 {folder + "/" + inner, "<dir>"},
                                 {folder + "/" + inner + "/" + smile, "smile"},
                                 {folder + "/" + decomposed, "accents"},
                                 {"\xC3\x9F", "sharp s"}}));
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / L"out" / L"\u00C4rger" / L"\u65E5\u672C\u8A9E" /
                                  L"\U0001F600.txt"));
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / L"out" / L"\u00C4rger" / L"e\u0301t\u00E9"));
}

TEST_F(WindowsEndToEnd, NonAsciiArgumentsArePrintedAsTyped) {
  const std::string packageName =
      "p\xC3\xA4"
      "ck\xE2\x82\xAC\xF0\x9D\x84\x9E.con";  // päck€𝄞.con
  const std::string outputFolder =
      "ausg\xC3\xA4"
      "be";  // ausgäbe
  const PackagePlan package = packageOf({file("a", "alpha")});
  writePackage(packageName, package);
  const auto extracted = runTool({packageName, outputFolder});
  EXPECT_EQ(extracted.out, titleFor(package) + "Extracted to " + outputFolder + "\n");
  EXPECT_EQ(extracted.status, 0);
  EXPECT_EQ(treeOf(outputFolder), (Tree{{"a", "alpha"}}));

  testing::writeBytes(dir_.path() / fromUtf8(packageName), std::vector<std::uint8_t>(10, 0));
  const auto rejected = runTool({packageName, outputFolder});
  EXPECT_EQ(rejected.err, packageName + ": file too small\n");
  EXPECT_EQ(rejected.status, 1);
}

// Relative, drive-relative and drive-rooted output folders, with either separator or none at the
// end: the closing line repeats the argument byte for byte, and the tree lands where it names.
TEST_F(WindowsEndToEnd, OutputFolderFormsAndTheClosingLine) {
  const PackagePlan package = packageOf({directory("d"), file("a", "alpha", 0)});
  writePackage("pkg.con", package);
  const std::string absolute = utf8(dir_.path() / "abs");
  const Tree tree = {{"d", "<dir>"}, {"d/a", "alpha"}};
  struct Case {
    std::string argument;
    std::string folder;  // where the tree must be, relative to the working folder
  };
  const std::vector<Case> cases = {
      {"out1", "out1"},     {"out2\\", "out2"},       {"out3/", "out3"},
      {"out4\\\\", "out4"}, {".\\out5\\.", "out5"},   {"C:out6", "out6"},
      {absolute, "abs"},    {absolute + "\\", "abs"}, {"sub\\..\\out7", "out7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto result = runTool({"pkg.con", c.argument});
    EXPECT_EQ(result.out, titleFor(package) + "Extracted to " + c.argument + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(treeOf(c.folder), tree);
    fs::remove_all(dir_.path() / c.folder);
  }
}

// "C:" joins to "C:\name", so a bare drive means the drive's root, not its current folder.
TEST_F(WindowsEndToEnd, BareDriveIsTheDrivesRoot) {
  const std::string top = "zelk-root-" + dir_.path().filename().string();
  const PackagePlan package = packageOf({directory(top), file("f", "at the root", 0)});
  writePackage("pkg.con", package);
  const auto result = runTool({"pkg.con", "C:"});
  const fs::path placed = fs::path("C:\\") / top / "f";
  const std::string contents = testing::readBytes(placed);
  fs::remove_all(fs::path("C:\\") / top);
  EXPECT_EQ(result.out, titleFor(package) + "Extracted to C:\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(contents, "at the root");
  EXPECT_FALSE(fs::exists(dir_.path() / top));
}

TEST_F(WindowsEndToEnd, NamesWindowsWouldNotStoreAsWrittenAreRefused) {
  const std::vector<std::string> refused = {"CON", "con.txt", "Aux.tar.gz", "NUL",  "COM1", "lpt9",
                                            "a:b", "a.",      "b ",         "a<b",  "a>b",  "q\"",
                                            "p|q", "why?",    "*",          "\x01", "a\x1F"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const PackagePlan asFile = packageOf({file("ok", "fine"), file(name, "bad")});
    writePackage("pkg.con", asFile);
    const auto own = runTool({"pkg.con", "out"});
    EXPECT_EQ(own.out, titleFor(asFile));
    EXPECT_EQ(own.err, "unsafe entry name in package: " + name + "\n");
    EXPECT_EQ(own.status, 1);
    EXPECT_EQ(treeOf("out"), (Tree{{"ok", "fine"}}));
    fs::remove_all(dir_.path() / "out");

    const PackagePlan asAncestor = packageOf({file("f", "bad", 1), directory(name)});
    writePackage("pkg.con", asAncestor);
    const auto ancestor = runTool({"pkg.con", "out"});
    EXPECT_EQ(ancestor.err, "unsafe entry name in package: " + name + "\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  }
  // The positive control: names that only look like those.
  const PackagePlan lookalikes =
      packageOf({file("CONSOLE", "1"), file("COM10", "2"), file(".a", "3"), file(" lead", "4"),
                 directory("."), file("in", "5", 4)});
  writePackage("pkg.con", lookalikes);
  const auto fine = runTool({"pkg.con", "out"});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(treeOf("out"),
            (Tree{{"CONSOLE", "1"}, {"COM10", "2"}, {".a", "3"}, {" lead", "4"}, {"in", "5"}}));
}

// Names in one folder that differ only in case reach one file or folder here: the result is that
// of writing the entries one by one, in table order, whichever kind comes first.
TEST_F(WindowsEndToEnd, NamesEqualButForCaseGiveTheOneByOneResult) {
  struct Case {
    std::string what;
    std::vector<builder::EntryPlan> entries;
    std::string err;
    Tree tree;
  };
  const std::string upperE = "\xC3\x89";  // É
  const std::string lowerE = "\xC3\xA9";  // é
  const std::vector<Case> cases = {
      {"file A, folder a, file a\\x",
       {file("A", "1"), directory("a"), file("x", "2", 1)},
       "can't write out\\a\\x\n",
       {{"A", "1"}}},
      {"file a, folder A, file A\\x",
       {file("a", "1"), directory("A"), file("x", "2", 1)},
       "can't write out\\A\\x\n",
       {{"a", "1"}}},
      {"file a\\x, folder a, file A",
       {file("x", "2", 1), directory("a"), file("A", "1")},
       "can't write out\\A\n",
       {{"a", "<dir>"}, {"a/x", "2"}}},
      {"file É, folder é, file é\\x",
       {file(upperE, "1"), directory(lowerE), file("x", "2", 1)},
       "can't write out\\" + lowerE + "\\x\n",
       {{upperE, "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "out");
    const PackagePlan package = packageOf(c.entries);
    writePackage("pkg.con", package);
    const auto result = runTool({"pkg.con", "out"});
    EXPECT_EQ(result.out, titleFor(package));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(treeOf("out"), c.tree);
  }
  // Two files equal but for case are one file, named by the first and holding the last.
  fs::remove_all(dir_.path() / "out");
  writePackage("pkg.con", packageOf({file("Data", "1"), file("DATA", "2")}));
  const auto result = runTool({"pkg.con", "out"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(treeOf("out"), (Tree{{"Data", "2"}}));
}

TEST_F(WindowsEndToEnd, ExistingFileIsTruncatedAndRewritten) {
  fs::create_directories(dir_.path() / "out");
  writeText(dir_.path() / "out" / "f", std::string(10000, 'o'));
  const PackagePlan package = packageOf({file("f", "new")});
  writePackage("pkg.con", package);
  const auto result = runTool({"pkg.con", "out"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(treeOf("out"), (Tree{{"f", "new"}}));
}

// A hard link at a file's path, to a file outside the output folder: the path gets a new file, and
// the file outside keeps its contents.
TEST_F(WindowsEndToEnd, HardLinkAtAFilesPathIsReplacedNotWrittenThrough) {
  fs::create_directories(dir_.path() / "out");
  writeText(dir_.path() / "outside", "outside\n");
  fs::create_hard_link(dir_.path() / "outside", dir_.path() / "out" / "f");
  const PackagePlan package = packageOf({file("f", "new"), file("g", "after")});
  writePackage("pkg.con", package);
  const auto result = runTool({"pkg.con", "out"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(treeOf("out"), (Tree{{"f", "new"}, {"g", "after"}}));
  EXPECT_EQ(testing::readBytes(dir_.path() / "outside"), "outside\n");
  EXPECT_EQ(fs::hard_link_count(dir_.path() / "outside"), 1u);
}

// Extracting a package into its own folder when an entry has the package's own name: that path is
// the package, which the tool holds open and reads, so it is replaced, never written through, and
// the tree is the one a copy of the package gives.
TEST_F(WindowsEndToEnd, AnEntryNamedAsThePackageInItsOwnFolderIsReplaced) {
  fs::create_directories(dir_.path() / "out");
  const PackagePlan package =
      packageOf({file("pkg.con", builder::patternBytes(std::size_t{3} << 20, 1)),
                 file("g", builder::patternBytes(std::size_t{2} << 20, 2))});
  testing::writePackage(dir_.path() / "out" / "pkg.con", package);
  const auto result = runTool({"out\\pkg.con", "out"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(treeOf("out") ==
              (Tree{{"pkg.con", package.entries[0].contents}, {"g", package.entries[1].contents}}))
      << "the tree is not the one a copy of the package gives";
}

// Links standing beneath the output folder before the run, pointing outside it: none is followed.
// A file at or beneath one is "can't write", a directory entry at one passes silently, and
// nothing outside changes. The output folder itself may be a link: it is the user's own path.
TEST_F(WindowsEndToEnd, LinksBeneathTheOutputFolderAreNeverFollowed) {
  const fs::path root = dir_.path();
  fs::create_directories(root / "outside" / "kept");
  writeText(root / "outside" / "target.txt", "outside\n");
  fs::create_directories(root / "out" / "real");
  if (!makeLink(root / "outside", root / "out" / "folder", true) ||
      !makeLink(root / "outside" / "target.txt", root / "out" / "file", false) ||
      !makeLink(root / "outside" / "missing.txt", root / "out" / "dangling", false) ||
      !makeLink(root / "outside", root / "out" / "real" / "deeper", true) ||
      !makeLink(root / "out" / "real", root / "via", true)) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  const auto outside = [&] { return testing::readTree(root / "outside"); };
  const Tree before = outside();
  struct Case {
    std::string what;
    std::vector<builder::EntryPlan> entries;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"file beneath a folder link",
       {directory("folder"), file("f", "x", 0)},
       "can't write out\\folder\\f\n"},
      {"file at a file link", {file("file", "x")}, "can't write out\\file\n"},
      {"file at a dangling link", {file("dangling", "x")}, "can't write out\\dangling\n"},
      {"file two folders down",
       {directory("real"), directory("deeper", 0), file("f", "x", 1)},
       "can't write out\\real\\deeper\\f\n"},
      {"folder link in another case",
       {directory("FOLDER"), file("f", "x", 0)},
       "can't write out\\FOLDER\\f\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PackagePlan package = packageOf(c.entries);
    writePackage("pkg.con", package);
    const auto result = runTool({"pkg.con", "out"});
    EXPECT_EQ(result.out, titleFor(package));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(outside(), before);
  }
  // A directory entry at a link is passed over like one at a file.
  const PackagePlan passing = packageOf({directory("folder"), file("g", "ok")});
  writePackage("pkg.con", passing);
  const auto passed = runTool({"pkg.con", "out"});
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(outside(), before);

  // The output folder argument may run through a link.
  const PackagePlan through = packageOf({file("new.txt", "through the user's link")});
  writePackage("pkg.con", through);
  const auto followed = runTool({"pkg.con", "via"});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_EQ(testing::readBytes(root / "out" / "real" / "new.txt"), "through the user's link");
}

// A failed write to the standard output handle leaves the extraction to finish, with status 1
// and the one line for it.
TEST_F(WindowsEndToEnd, UnwritableStandardOutputFailsTheRun) {
  const PackagePlan package =
      packageOf({directory("d"), file("a", "alpha", 0), file("b", "bravo")});
  writePackage("pkg.con", package);
  struct Output {
    const char* what;
    testing::StandardOutput standardOutput;
  };
  const std::vector<Output> outputs = {
      {"closed", testing::StandardOutput::Closed},
      {"a pipe whose reader has gone", testing::StandardOutput::ReaderGone},
  };
  for (const Output& output : outputs) {
    SCOPED_TRACE(output.what);
    fs::remove_all(dir_.path() / "out");
    testing::ProcessOptions options;
    options.workingDirectory = dir_.path();
    options.standardOutput = output.standardOutput;
    const auto result = testing::runTool({"pkg.con", "out"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "standard output could not be written\n");
    EXPECT_EQ(treeOf("out"), (Tree{{"d", "<dir>"}, {"d/a", "alpha"}, {"b", "bravo"}}));
  }
}

TEST_F(WindowsEndToEnd, PackageArgumentThatCannotBeOpened) {
  fs::create_directory(dir_.path() / "folder");
  for (const std::string argument : {"", "missing.con", "folder", "folder\\"}) {
    SCOPED_TRACE(argument);
    const auto result = runTool({argument, "out"});
    EXPECT_EQ(result.err, "can't open " + argument + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  }
}

// An argument holding a lone surrogate has no UTF-8 form: it is refused, not altered.
TEST_F(WindowsEndToEnd, LoneSurrogateArgumentIsIllFormed) {
  const std::wstring tool = fromUtf8(testing::toolPath()).native();
  std::wstring line = L"\"" + tool + L"\" pkg\xD800.con out";
  const fs::path err = dir_.path() / "err.txt";
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  HANDLE errFile = CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(errFile, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = errFile;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(tool.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, dir_.path().c_str(), &startup, &child));
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  CloseHandle(errFile);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(testing::readBytes(err), "ill-formed UTF-8 argument: pkg\xED\xA0\x80.con\n");
}

TEST_F(WindowsEndToEnd, UsageNamesTheToolWhateverItIsStartedAs) {
  const fs::path renamed = dir_.path() / "renamed.exe";
  fs::copy_file(fromUtf8(testing::toolPath()), renamed);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"one"}, {"a", "b", "c"}}) {
    const auto result = testing::runProcess(utf8(renamed), args);
    EXPECT_EQ(result.err, "usage: zelk_extract <package file> <output folder>\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
  }
}

// No manual pages on Windows: the help names the README instead.
TEST_F(WindowsEndToEnd, HelpNamesTheReadme) {
  const auto result = testing::runTool({"--help"});
  EXPECT_TRUE(result.out.starts_with("usage: zelk_extract <package file> <output folder>\n"));
  EXPECT_TRUE(
      result.out.ends_with("\nManual: README.md in the zelk_extract sources, section Windows\n"))
      << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace zelk
