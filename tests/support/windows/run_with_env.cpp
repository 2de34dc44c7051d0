// Starts a Windows program with some environment variables changed, waits for it and returns
// its exit status, for the tests that run the Windows build under Wine. Wine fills in
// LOCALAPPDATA and the other folder variables itself when a program starts from Linux, so a
// test that wants its own storage folder sets it here, on the Windows side:
//   run_with_env [NAME=VALUE | NAME=]... -- PROGRAM [ARGS...]
// "NAME=" removes NAME. The program gets this program's standard handles and console; a
// Ctrl+C meant for the program does not end this one before it. A start that fails is tried
// again a few times (under Wine a start now and then fails while the session is busy); each
// failure is written to stderr.
// Exit status: the program's; 120 when the arguments are wrong; 121 when it could not start.
#include "platform/windows/command_line.hpp"
#include "support/windows/fake_program.hpp"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

void err_line(const std::string& line) {
  const std::string text = "run_with_env: " + line + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

}  // namespace

int main() {
  using zs::test::fake::utf8;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 120;
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    const std::wstring setting = argv[i];
    const auto eq = setting.find(L'=');
    if (eq == std::wstring::npos || eq == 0) {
      err_line("not NAME=VALUE: " + utf8(setting));
      return 120;
    }
    const std::wstring name = setting.substr(0, eq);
    const std::wstring value = setting.substr(eq + 1);
    SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
  }
  if (i + 1 >= argc) {
    err_line("usage: run_with_env [NAME=VALUE]... -- PROGRAM [ARGS...]");
    return 120;
  }
  const std::wstring program = argv[i + 1];
  std::wstring line;
  for (int k = i + 1; k < argc; ++k) zs::platform::win::append_quoted(line, argv[k]);
  LocalFree(argv);

  // The console's Ctrl+C is the program's request to end; this one waits for its status. (A
  // handler, not SetConsoleCtrlHandler(nullptr, TRUE): that setting would pass to the program.)
  SetConsoleCtrlHandler(ignore_console_event, TRUE);

  PROCESS_INFORMATION info{};
  constexpr int ATTEMPTS = 5;
  for (int attempt = 1;; ++attempt) {
    // Handed on explicitly: a windowed program gets no standard handles otherwise.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring mutable_line = line;
    if (CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
      break;
    }
    const DWORD error = GetLastError();
    err_line("CreateProcessW(" + utf8(program) + ") failed with error " + std::to_string(error) +
             (attempt < ATTEMPTS ? ", trying again" : ", giving up"));
    if (attempt == ATTEMPTS) return 121;
    Sleep(200 * attempt);
  }
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(info.hProcess, &status);
  CloseHandle(info.hProcess);
  return static_cast<int>(status);
}
