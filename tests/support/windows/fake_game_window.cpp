// Stand-in game for the Windows tests: shows a visible, titled top-level window (default title
// "Fake Game"), asks for the foreground, writes "ready <pid>" on standard output once the window
// is shown, and runs its message loop for the given seconds (default 60) or until the window is
// closed.
//   fake_game_window [title] [seconds]
#include "support/windows/fake_program.hpp"

#include <string>

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_TIMER) {
    DestroyWindow(window);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
  using namespace zs::test::fake;
  const auto args = arguments();
  const std::wstring title = wide(args.empty() ? "Fake Game" : args[0]);
  const unsigned long seconds = number_argument(args, 1, 60);

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"ZelvaroTestGameWindow";
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  if (RegisterClassW(&window_class) == 0) {
    out_line("failed RegisterClassW " + std::to_string(GetLastError()));
    return 1;
  }
  const HWND window = CreateWindowExW(0, window_class.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                      100, 100, 640, 360, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    out_line("failed CreateWindowExW " + std::to_string(GetLastError()));
    return 1;
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  SetForegroundWindow(window);
  SetTimer(window, 1, seconds * 1000, nullptr);
  out_line("ready " + std::to_string(GetCurrentProcessId()));

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
