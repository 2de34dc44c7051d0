// The notification-area icon: Shell_NotifyIconW on the calling thread (the tray thread), owned
// by a hidden top-level window of its own class, with that thread's message loop. The menu is
// built afresh each time it opens, so text functions and check states are asked then.
#include "platform/tray.hpp"

#include "platform/tray_view.hpp"
#include "platform/windows/tray_window.hpp"
#include "platform/windows/utf16.hpp"

#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef NIN_SELECT
#define NIN_SELECT (WM_USER + 0)
#endif
#ifndef NIN_KEYSELECT
#define NIN_KEYSELECT (NIN_SELECT | 0x1)
#endif

namespace zs::platform {

namespace {

[[noreturn]] void throw_call_failed(const char* call, DWORD code) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(code));
  throw std::runtime_error(std::string(call) + " failed (error " + std::to_string(code) + ", " + buffer + ")");
}

}  // namespace

namespace win {

HICON create_tray_hicon(const RgbImage& image) {
  std::vector<std::uint8_t> resource = tray_icon_resource(image);
  SetLastError(0);
  HICON icon = CreateIconFromResourceEx(resource.data(), static_cast<DWORD>(resource.size()), TRUE, 0x00030000,
                                        image.width, image.height, LR_DEFAULTCOLOR);
  if (icon == nullptr) throw_call_failed("CreateIconFromResourceEx", GetLastError());
  return icon;
}

}  // namespace win

namespace {

using win::TRAY_CALLBACK_MESSAGE;
using win::TRAY_ICON_ID;
using win::TRAY_STOP_MESSAGE;
using win::TRAY_WINDOW_CLASS;

// The tooltip field holds 127 characters and the terminator; a pair of surrogates is not cut.
void copy_tooltip(const std::wstring& text, wchar_t (&field)[128]) {
  std::size_t length = text.size() < 127 ? text.size() : 127;
  if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) --length;
  text.copy(field, length);
  field[length] = L'\0';
}

struct MenuDeleter {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

class WinTray final : public TrayControl {
 public:
  explicit WinTray(const TrayIconSpec& icon_spec) : spec_(icon_spec) {}
  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;
  ~WinTray() override { close(); }

  void run();
  void stop() override;

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  void create_window();
  NOTIFYICONDATAW icon_data(UINT flags) const;
  void add_icon();
  void remove_icon() noexcept;
  void stop_here() noexcept;
  void close() noexcept;

  void on_icon_event(WPARAM wparam, LPARAM lparam);
  void run_item(std::size_t index);
  void show_menu(int x, int y);
  // Runs `step`; a failure ends the loop and is rethrown by run().
  template <typename Step>
  void guarded(Step step) noexcept;

  const TrayIconSpec& spec_;
  DWORD thread_id_ = GetCurrentThreadId();
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;
  bool version_4_ = false;
  bool stopped_ = false;
  bool menu_open_ = false;
  std::exception_ptr failure_;
};

void WinTray::create_window() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WinTray::window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = TRAY_WINDOW_CLASS;
  // Registered once per process; a later tray reuses it.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw_call_failed("RegisterClassExW", GetLastError());
  }
  // Top-level (not message-only), so that the shell's "TaskbarCreated" broadcast reaches it;
  // never shown.
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_WINDOW_CLASS, win::widen(spec_.name).c_str(), WS_POPUP, 0, 0, 0, 0,
                            nullptr, nullptr, instance, this);
  if (window_ == nullptr) throw_call_failed("CreateWindowExW", GetLastError());
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  if (taskbar_created_ == 0) throw_call_failed("RegisterWindowMessageW", GetLastError());
  // An elevated process still hears the (unelevated) shell's restart; not there: no matter.
  (void)ChangeWindowMessageFilterEx(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
}

NOTIFYICONDATAW WinTray::icon_data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = TRAY_ICON_ID;
  data.uFlags = flags;
  return data;
}

void WinTray::add_icon() {
  NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  data.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
  data.hIcon = icon_;
  copy_tooltip(win::widen(spec_.title), data.szTip);
  SetLastError(0);
  if (Shell_NotifyIconW(NIM_ADD, &data) == FALSE) throw_call_failed("Shell_NotifyIconW(NIM_ADD)", GetLastError());
  added_ = true;
  // Version 4: a click comes as NIN_SELECT, the menu request as WM_CONTEXTMENU with the anchor
  // point. Without it the plain mouse messages are used.
  data.uVersion = NOTIFYICON_VERSION_4;
  version_4_ = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
}

void WinTray::remove_icon() noexcept {
  if (!added_) return;
  NOTIFYICONDATAW data = icon_data(0);
  (void)Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

void WinTray::stop_here() noexcept {
  if (stopped_) return;
  stopped_ = true;
  remove_icon();
  PostQuitMessage(0);
}

void WinTray::stop() {
  if (GetCurrentThreadId() == thread_id_) {
    stop_here();
  } else if (window_ != nullptr && PostMessageW(window_, TRAY_STOP_MESSAGE, 0, 0) == FALSE) {
    throw_call_failed("PostMessageW", GetLastError());
  }
}

void WinTray::close() noexcept {
  remove_icon();
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  if (icon_ != nullptr) {
    DestroyIcon(icon_);
    icon_ = nullptr;
  }
}

void WinTray::run() {
  icon_ = win::create_tray_hicon(spec_.image);
  create_window();
  add_icon();
  MSG message;
  while (!stopped_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) throw_call_failed("GetMessageW", GetLastError());
    if (got == 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  close();
  if (failure_) std::rethrow_exception(failure_);
}

template <typename Step>
void WinTray::guarded(Step step) noexcept {
  try {
    step();
  } catch (...) {
    if (!failure_) failure_ = std::current_exception();
    stop_here();
  }
}

void WinTray::run_item(std::size_t index) {
  const TrayMenuItem& item = spec_.menu[index];
  item.action(*this);
}

void WinTray::show_menu(int x, int y) {
  if (menu_open_) return;
  menu_open_ = true;
  struct Closed {
    bool& open;
    ~Closed() { open = false; }
  } closed{menu_open_};

  const std::vector<TrayMenuEntry> entries = tray_menu_entries(spec_.menu);
  MenuHandle menu(CreatePopupMenu());
  if (!menu) throw_call_failed("CreatePopupMenu", GetLastError());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TrayMenuEntry& entry = entries[i];
    std::wstring label = win::widen(tray_menu_label(entry.text));
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    info.fType = MFT_STRING;
    info.fState = (entry.enabled ? MFS_ENABLED : MFS_GRAYED) | (entry.checked ? MFS_CHECKED : MFS_UNCHECKED);
    info.wID = tray_command_id(i);
    info.dwTypeData = label.data();
    if (InsertMenuItemW(menu.get(), static_cast<UINT>(i), TRUE, &info) == FALSE) {
      throw_call_failed("InsertMenuItemW", GetLastError());
    }
    if (entry.is_default && SetMenuDefaultItem(menu.get(), tray_command_id(i), FALSE) == FALSE) {
      throw_call_failed("SetMenuDefaultItem", GetLastError());
    }
  }
  // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
  SetForegroundWindow(window_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  // The chosen item comes as WM_COMMAND, like a command posted to the window.
  (void)TrackPopupMenuEx(menu.get(), align | TPM_RIGHTBUTTON, x, y, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

void WinTray::on_icon_event(WPARAM wparam, LPARAM lparam) {
  const UINT event = version_4_ ? LOWORD(lparam) : static_cast<UINT>(lparam);
  bool open_menu = false;
  bool run_default = false;
  if (version_4_) {
    // A left click brings WM_LBUTTONDOWN, WM_LBUTTONUP and then NIN_SELECT: only the last runs
    // the default item, once.
    run_default = event == NIN_SELECT || event == NIN_KEYSELECT;
    open_menu = event == WM_CONTEXTMENU;
  } else {
    run_default = event == WM_LBUTTONUP;
    open_menu = event == WM_RBUTTONUP;
  }
  if (run_default) {
    if (const auto index = tray_default_item(spec_.menu)) run_item(*index);
  } else if (open_menu) {
    POINT point{};
    if (version_4_) {
      point.x = static_cast<short>(LOWORD(wparam));
      point.y = static_cast<short>(HIWORD(wparam));
    } else {
      GetCursorPos(&point);
    }
    show_menu(point.x, point.y);
  }
}

LRESULT WinTray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == TRAY_CALLBACK_MESSAGE) {
    if (!stopped_) guarded([&] { on_icon_event(wparam, lparam); });
    return 0;
  }
  if (message == WM_COMMAND) {
    if (!stopped_ && HIWORD(wparam) == 0) {
      if (const auto index = tray_item_for_command(spec_.menu, LOWORD(wparam))) {
        guarded([&] { run_item(*index); });
      }
    }
    return 0;
  }
  if (message == WM_CLOSE) {
    // A request to close the program's windows (taskkill without /f) would destroy the window
    // under the icon, which then stays without an owner; the icon is ended only by stop().
    return 0;
  }
  if (message == TRAY_STOP_MESSAGE) {
    stop_here();
    return 0;
  }
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // The shell started again (explorer restarted): its icons are gone; add ours anew.
    if (!stopped_) {
      guarded([&] {
        remove_icon();
        add_icon();
      });
    }
    return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT CALLBACK WinTray::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* tray = static_cast<WinTray*>(create->lpCreateParams);
    tray->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray));
  }
  auto* tray = reinterpret_cast<WinTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray == nullptr || tray->window_ != window) return DefWindowProcW(window, message, wparam, lparam);
  return tray->handle(message, wparam, lparam);
}

}  // namespace

void run_tray_icon(const TrayIconSpec& icon_spec) {
  WinTray tray(icon_spec);
  tray.run();
}

}  // namespace zs::platform
