// Finds a message box of another program and answers it, for the Windows tests: waits up to the
// given seconds (default 20) for a dialog of class "#32770" with the given title, reads its text
// (the static control 0xFFFF of a message box), writes it on standard output as UTF-8 after
// "text ", and presses OK. Exit status: 0 when the text equals the second-instance message of
// the server, 3 when it differs, 2 when no such dialog came.
//   dialog_presser [title] [seconds]
#include "shell/instance_message.hpp"
#include "support/windows/fake_program.hpp"

#include <iterator>
#include <string>

int main() {
  using namespace zs::test::fake;
  const auto args = arguments();
  const std::wstring title = wide(args.empty() ? std::string(zs::ALREADY_RUNNING_TITLE) : args[0]);
  const unsigned long seconds = number_argument(args, 1, 20);

  HWND dialog = nullptr;
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
  while ((dialog = FindWindowW(L"#32770", title.c_str())) == nullptr) {
    if (GetTickCount64() >= deadline) {
      out_line("no dialog");
      return 2;
    }
    Sleep(50);
  }
  // The box fills in its text while it is being made: wait until the text is there.
  std::wstring text;
  for (int i = 0; i < 100; ++i) {
    wchar_t buffer[4096] = {};
    const UINT n = GetDlgItemTextW(dialog, 0xFFFF, buffer, static_cast<int>(std::size(buffer)));
    text.assign(buffer, n);
    if (!text.empty()) break;
    Sleep(20);
  }
  const std::string found = utf8(text);
  out_line("text " + found);
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  return found == zs::ALREADY_RUNNING_TEXT ? 0 : 3;
}
