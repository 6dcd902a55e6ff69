// The console terminal through a pseudo console: this test starts itself again, attached to a
// pseudo console of its own making, to run the one test below that needs a console, and reads
// what the console shows meanwhile so that the child never waits on a full pipe.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/terminal.h"

namespace zelk::platform {
namespace {

using CreatePseudoConsoleCall = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, HPCON*);
using ClosePseudoConsoleCall = void(WINAPI*)(HPCON);

// In the child only, attached to the pseudo console. Its standard streams may still be the
// pipes it inherited, so the console is opened by its own name.
TEST(DISABLED_OnAConsole, EscapesOnForTheTerminalsLifeAndTheModeGivenBack) {
  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(console, &before));
  {
    const std::unique_ptr<StatusTerminal> terminal =
        terminalOn(reinterpret_cast<std::intptr_t>(console));
    ASSERT_NE(terminal, nullptr);
    DWORD during = 0;
    ASSERT_TRUE(GetConsoleMode(console, &during));
    EXPECT_TRUE(during & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    EXPECT_EQ(terminal->columns(), 80u);
    EXPECT_TRUE(terminal->inForeground());
    terminal->draw("  1.0 KiB of 2.0 KiB");
    terminal->erase();
  }
  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(console, &after));
  EXPECT_EQ(after, before);
  CloseHandle(console);
}

std::wstring thisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
}

TEST(PseudoConsole, TheConsoleTerminalSwitchesEscapesOnAndBack) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto create = reinterpret_cast<CreatePseudoConsoleCall>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole")));
  const auto close = reinterpret_cast<ClosePseudoConsoleCall>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole")));
  if (create == nullptr || close == nullptr) {
    GTEST_SKIP() << "this Windows (or Wine) has no pseudo console";
  }
  HANDLE inputRead = nullptr;
  HANDLE inputWrite = nullptr;
  HANDLE outputRead = nullptr;
  HANDLE outputWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&inputRead, &inputWrite, nullptr, 0));
  ASSERT_TRUE(CreatePipe(&outputRead, &outputWrite, nullptr, 0));
  HPCON pseudoConsole = nullptr;
  if (FAILED(create(COORD{80, 25}, inputRead, outputWrite, 0, &pseudoConsole))) {
    GTEST_SKIP() << "no pseudo console could be made";
  }
  std::string shown;
  std::thread reader([&] {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(outputRead, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      shown.append(chunk, got);
    }
  });

  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::string list(listSize, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
  ASSERT_TRUE(InitializeProcThreadAttributeList(attributes, 1, 0, &listSize));
  ASSERT_TRUE(UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE,
                                        pseudoConsole, sizeof pseudoConsole, nullptr, nullptr));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes;
  std::wstring line = L"\"" + thisProgram() +
                      L"\" --gtest_also_run_disabled_tests "
                      L"--gtest_filter=DISABLED_OnAConsole.*";
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                             EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                             &child));
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  DeleteProcThreadAttributeList(attributes);
  close(pseudoConsole);  // ends the console's output, so the reader finishes
  CloseHandle(outputWrite);
  CloseHandle(inputRead);
  reader.join();
  CloseHandle(outputRead);
  CloseHandle(inputWrite);
  EXPECT_EQ(code, 0u) << shown;
}

}  // namespace
}  // namespace zelk::platform
