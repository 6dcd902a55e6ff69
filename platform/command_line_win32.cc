// clang-format off
#include <windows.h>  // first: shellapi.h needs what it defines
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/command_line.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform {
namespace {

bool isConsole(DWORD stream) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(stream), &mode) != 0;
}

}  // namespace

// The narrow argv has been through the ANSI code page, which cannot hold every name; the wide
// command line holds what was typed.
std::vector<std::string> utf8Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  for (int i = 1; i < count; ++i) arguments.push_back(narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

// A Windows console has no manual pages; the README's Windows section is the manual there.
std::string whereTheManualIs(std::string_view /*program*/) {
  return "README.md in the zelk_extract sources, section Windows";
}

bool standardOutputIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }

// Binary mode, so that "\n" stays one byte as on every other platform and in every pipe; a
// console is switched to UTF-8 for the run and given its own code page back afterwards.
ConsoleBytes::ConsoleBytes() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) return;
  const UINT current = GetConsoleOutputCP();
  if (current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) previousCodePage_ = current;
}

ConsoleBytes::~ConsoleBytes() {
  if (previousCodePage_ == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  SetConsoleOutputCP(previousCodePage_);
}

}  // namespace zelk::platform
