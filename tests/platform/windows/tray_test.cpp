// The Windows tray in this process: run_tray_icon on a thread of its own, driven through its
// hidden window (found by its class) the way the shell and the popup menu drive it.
#include "platform/tray.hpp"

#include "desktop/tray_icon.hpp"
#include "platform/tray_view.hpp"
#include "platform/windows/tray_window.hpp"
#include "platform/windows/utf16.hpp"

#include <gtest/gtest.h>

#include <shellapi.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zs::platform {
namespace {

using namespace std::chrono_literals;
using win::TRAY_CALLBACK_MESSAGE;
using win::TRAY_ICON_ID;
using win::TRAY_WINDOW_CLASS;

// Text of the disabled rows that divide the menu. They are ordinary items, so each keeps its own
// position in the list and takes a command id like the rest.
const std::string kLine =
    "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"
    "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80";

// Polls on the calling thread, with 10 ms between checks. The condition is tested before the
// clock, so one that already holds returns true even with a limit of zero; false means the limit
// passed first. The steady clock keeps the limit unaffected by changes of the system time.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(10);
  }
  return true;
}

// The open popup menu's window of this process, if one is shown (tests of other processes
// may have menus open at the same time).
HWND open_menu_window() {
  HWND found = nullptr;
  // The callback is a plain function and cannot capture, so the address of found travels through
  // the LPARAM. Returning FALSE ends the enumeration at the first match; without a match found
  // stays null.
  EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t name[16] = {};
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // The process is compared first, so windows of other processes drop out before their class
        // is read. "#32768" is the class the system gives to popup menus, and it fits the
        // 16-character buffer with room for the terminator.
        if (process == GetCurrentProcessId() && IsWindowVisible(window) && GetClassNameW(window, name, 16) > 0 &&
            std::wstring(name) == L"#32768") {
          *reinterpret_cast<HWND*>(out) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The icon's name, which titles the hidden window: one of its own for this process, as tests
// run side by side in several processes.
const std::wstring& tray_title() {
  // Built once and kept, so the window the tray creates and the later lookups use the same text.
  // In process 4242 the title ends in "4242".
  static const std::wstring title = L"Zelvaro Server " + std::to_wstring(GetCurrentProcessId());
  return title;
}

// Searches anew on each call and gives null while no such window exists, which is how the tests
// see that the tray is gone.
HWND tray_window() { return FindWindowW(TRAY_WINDOW_CLASS, tray_title().c_str()); }

// Whether the shell holds an icon of this window with this id (changing the tooltip of a
// missing icon fails).
bool icon_present(HWND window) {
  // Window and id together identify the icon. The probe is not read-only: when the icon exists,
  // its tooltip is set to the text below.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = TRAY_ICON_ID;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"Zelvaro Server");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Gives the three channels different slopes, so swapped channels, flipped rows or shifted columns
// change the values. Pixel (1, 2) holds 4, 8, 7. At size 64 the largest values are 252, 252 and
// 253, so nothing wraps; larger sizes would wrap around 256.
RgbImage gradient(int size) {
  RgbImage image(size, size, 0, 0, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint8_t* p = image.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 4);
      p[2] = static_cast<std::uint8_t>((x + y) * 2 + 1);
    }
  }
  return image;
}

// Counts the runs of a menu action and remembers the thread of the last one. The fields are atomic
// because the tray thread writes them while the test thread reads. The action keeps a pointer to
// this object, so a Counter must be declared before the TrayRun that uses it and so outlive it.
struct Counter {
  std::atomic<int> runs{0};
  std::atomic<DWORD> thread{0};
  std::function<void(TrayControl&)> action() {
    return [this](TrayControl&) {
      // Stored before the count rises, so a test that has seen the new count also reads the thread
      // of that run.
      thread = GetCurrentThreadId();
      ++runs;
    };
  }
};

// Sets only the plain parts of an item. Tests that need a default item, a check state or a
// computed text set those fields afterwards, mostly through menu.back().
TrayMenuItem text_item(std::string text, bool enabled, std::function<void(TrayControl&)> action = {}) {
  TrayMenuItem item;
  item.text = std::move(text);
  item.enabled = enabled;
  item.action = std::move(action);
  return item;
}

// A tray running on its own thread. Two items are added after the test's own: "marker",
// whose runs show that every message posted before it was handled, and "stop".
class TrayRun {
 public:
  explicit TrayRun(std::vector<TrayMenuItem> menu, RgbImage image = gradient(64)) {
    // Must be the same text as tray_title(), since window() finds the hidden window by it.
    spec_.name = win::narrow(tray_title());
    spec_.title = "Zelvaro Server";
    spec_.image = std::move(image);
    spec_.menu = std::move(menu);
    // Taken before the push, when the size is the index of the item about to be added: after seven
    // items of the test, marker is at index 7 and stop at index 8.
    marker_id_ = tray_command_id(spec_.menu.size());
    spec_.menu.push_back(text_item("marker", true, marker_.action()));
    stop_id_ = tray_command_id(spec_.menu.size());
    spec_.menu.push_back(text_item("stop", true, [](TrayControl& control) { control.stop(); }));
    // Started last, because the new thread reads spec_ at once and both added items must already
    // be in it.
    thread_ = std::thread([this] {
      thread_id_ = GetCurrentThreadId();
      // An exception leaving a thread's function would end the whole process, so its text is kept
      // for the test to check. It is written before done_, so whoever has seen done_ true reads
      // the complete text.
      try {
        run_tray_icon(spec_);
      } catch (const std::exception& e) {
        error_ = e.what();
      }
      done_ = true;
    });
    // Returns as soon as the icon is there or the tray has ended, so a failed start does not use
    // up the whole limit. A timeout is not reported here; the tests' own checks of error and
    // window show it.
    wait_until([this] { return done_ || icon_present(window()); });
  }
  TrayRun(const TrayRun&) = delete;
  TrayRun& operator=(const TrayRun&) = delete;
  // Stops the tray as a user would, by the stop item, and falls back to the stop message if that
  // has no effect in time. The join must come before the members go, as the tray thread uses
  // spec_, marker_ and error_, and destroying a joinable thread would end the process.
  ~TrayRun() {
    if (!done_) {
      post_command(stop_id_);
      if (!wait_until([this] { return done_.load(); })) {
        ADD_FAILURE() << "the tray did not stop";
        PostMessageW(window(), win::TRAY_STOP_MESSAGE, 0, 0);
      }
    }
    thread_.join();
  }

  // Looked up on each call, so it is null once the tray has ended. Tests that ask about the icon
  // afterwards keep the handle in a local first.
  HWND window() const { return tray_window(); }
  DWORD thread_id() const { return thread_id_; }
  bool done() const { return done_; }
  const std::string& error() const { return error_; }
  unsigned stop_id() const { return stop_id_; }

  // Has the form of a choice from a menu: the id in the low word, zero in the high word. It is
  // posted, so it returns before the tray has handled it.
  void post_command(unsigned id) const { PostMessageW(window(), WM_COMMAND, MAKEWPARAM(id, 0), 0); }
  // An icon event as the shell reports it under version 4.
  void post_icon_event(UINT event, int x = 40, int y = 30) const {
    // The position goes into wParam; lParam carries the event in its low word and the icon's id in
    // its high word. With this layout the tray can tell both apart from one message.
    PostMessageW(window(), TRAY_CALLBACK_MESSAGE, MAKEWPARAM(x, y), MAKELPARAM(event, TRAY_ICON_ID));
  }
  // Returns when everything posted to the tray window before was handled.
  bool sync() {
    // Read before the command is posted, so each call waits for a new run of the marker, whatever
    // earlier calls added. Posted messages of one window are handled in order, which is why the
    // marker proves the earlier ones done. False means that the marker did not run in time.
    const int before = marker_.runs;
    post_command(marker_id_);
    return wait_until([&] { return marker_.runs > before; });
  }
  // The menu appears on the tray thread some time after the event was posted, hence the polling.
  // Null means that none was shown within the limit.
  HWND open_menu() const {
    post_icon_event(WM_CONTEXTMENU);
    HWND menu = nullptr;
    wait_until([&] { return (menu = open_menu_window()) != nullptr; });
    return menu;
  }

 private:
  TrayIconSpec spec_;
  // Its action holds a pointer into this object, one reason why a TrayRun cannot be copied.
  Counter marker_;
  unsigned marker_id_ = 0;
  unsigned stop_id_ = 0;
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  std::atomic<bool> done_{false};
  // Not atomic: a failure's text is published by the later write to done_, so wait for done()
  // before relying on it.
  std::string error_;
};

// Posts key presses without releases; the queue keeps their order, so {VK_DOWN, VK_RETURN} selects
// first and then confirms.
void press(HWND menu, const std::vector<WPARAM>& keys) {
  for (WPARAM key : keys) PostMessageW(menu, WM_KEYDOWN, key, 0);
}

// Also true at once when no menu was open, so it tells nothing about whether one had been shown.
bool menu_closes() {
  return wait_until([] { return open_menu_window() == nullptr; });
}

TEST(tray, shows_the_icon_until_stopped) {
  auto run = std::make_unique<TrayRun>(std::vector<TrayMenuItem>{});
  ASSERT_EQ(run->error(), "");
  HWND window = run->window();
  ASSERT_NE(window, nullptr) << "a hidden window of the tray's own class";
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(icon_present(window));
  // The handle was read earlier, since window() gives null after this and the icon could not be
  // asked about any more.
  run->post_command(run->stop_id());
  ASSERT_TRUE(wait_until([&] { return run->done(); })) << "run_tray_icon returns once stopped";
  EXPECT_EQ(run->error(), "");
  EXPECT_FALSE(icon_present(window));
  EXPECT_EQ(run->window(), nullptr) << "the hidden window is gone";
}

TEST(tray, a_click_on_the_icon_runs_the_default_item_once_on_the_tray_thread) {
  Counter open;
  Counter other;
  Counter disabled;
  // The default item stands behind a disabled and an enabled one, so taking the first item, or the
  // first enabled one, would fail the test.
  std::vector<TrayMenuItem> menu;
  menu.push_back(text_item("status", false, disabled.action()));
  menu.push_back(text_item("first", true, other.action()));
  menu.push_back(text_item("open", true, open.action()));
  menu.back().is_default = true;
  TrayRun run(std::move(menu));
  ASSERT_EQ(run.error(), "");

  // A left click: the mouse messages, then NIN_SELECT.
  run.post_icon_event(WM_LBUTTONDOWN);
  // All three events belong to one click. A tray that acted on the button messages too would run
  // the item more than once.
  run.post_icon_event(WM_LBUTTONUP);
  run.post_icon_event(NIN_SELECT);
  ASSERT_TRUE(run.sync());
  EXPECT_EQ(open.runs, 1);
  EXPECT_EQ(open.thread, run.thread_id()) << "actions run on the tray thread";
  // The keyboard's choice of the icon (Enter) does the same; a double click, moves and the
  // right button's messages run nothing.
  run.post_icon_event(NIN_SELECT | 0x1);  // NIN_KEYSELECT
  run.post_icon_event(WM_LBUTTONDBLCLK);
  run.post_icon_event(WM_MOUSEMOVE);
  run.post_icon_event(WM_RBUTTONDOWN);
  run.post_icon_event(WM_RBUTTONUP);
  ASSERT_TRUE(run.sync());
  // One run from the click and one from the keyboard; the four mouse events between them and the
  // sync added none.
  EXPECT_EQ(open.runs, 2);
  EXPECT_EQ(other.runs, 0);
  EXPECT_EQ(disabled.runs, 0);
  EXPECT_EQ(open_menu_window(), nullptr);
}

TEST(tray, a_disabled_default_item_does_not_run_on_a_click) {
  Counter open;
  std::vector<TrayMenuItem> menu;
  menu.push_back(text_item("open", false, open.action()));
  menu.back().is_default = true;
  TrayRun run(std::move(menu));
  // The sync that follows makes the zero meaningful: the event was handled by then, not merely
  // still waiting.
  run.post_icon_event(NIN_SELECT);
  ASSERT_TRUE(run.sync());
  EXPECT_EQ(open.runs, 0);
}

// A copy of what the menu showed, still usable after the menu has closed.
struct ShownItem {
  std::string text;
  UINT id = 0;
  UINT state = 0;
};

std::vector<ShownItem> shown_items(HWND menu_window) {
  // The popup window hands out its menu handle on this message. It is sent, not posted, so the
  // call waits for the tray thread's answer.
  auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  std::vector<ShownItem> items;
  // A handle that is no menu gives -1, so the loop does not run and the list stays empty.
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    // Set up afresh for each item, because the call below overwrites cch with the length of the
    // text it found.
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_STATE | MIIM_ID | MIIM_FTYPE;
    info.dwTypeData = text;
    // One less than the zeroed buffer, so the text is terminated even when it is cut off.
    info.cch = 255;
    // TRUE asks by position. Asking by id would presuppose the very ids this test checks.
    if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) == FALSE) break;
    items.push_back({win::narrow(text), info.wID, info.fState});
  }
  return items;
}

TEST(tray, the_menu_is_built_afresh_each_time_it_opens) {
  int status_asks = 0;
  std::atomic<int> check_asks{0};
  std::atomic<bool> auto_start{false};
  std::vector<TrayMenuItem> menu;
  TrayMenuItem status;
  // Counts its own calls in the text, so "Online 1" and then "Online 2" show that each opening
  // asks once.
  status.text_function = [&] { return "Zelvaro Server: Online " + std::to_string(++status_asks); };
  status.enabled = false;
  menu.push_back(status);
  menu.push_back(text_item(kLine, false));
  menu.push_back(text_item("Abrir Painel", true, [](TrayControl&) {}));
  menu.back().is_default = true;
  menu.push_back(text_item(kLine, false));
  menu.push_back(text_item("Iniciar com Windows", true, [](TrayControl&) {}));
  menu.back().checked = [&] {
    ++check_asks;
    return auto_start.load();
  };
  menu.push_back(text_item(kLine, false));
  menu.push_back(text_item("Encerrar & sair", true, [](TrayControl&) {}));
  TrayRun run(std::move(menu));
  ASSERT_EQ(run.error(), "");

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // Set before the menu opens, so the first round expects no check mark and the second expects
    // one.
    auto_start = round == 2;  // switched elsewhere between the two openings
    HWND menu_window = run.open_menu();
    ASSERT_NE(menu_window, nullptr) << "the context menu event opens the menu";
    const std::vector<ShownItem> items = shown_items(menu_window);
    ASSERT_EQ(items.size(), 9U);  // the seven, then the test's marker and stop
    // The last text comes back with its "&" doubled: a menu takes a single one as the mark of an
    // access key and would not show it.
    const std::vector<std::string> texts = {"Zelvaro Server: Online " + std::to_string(round),
                                            kLine,
                                            "Abrir Painel",
                                            kLine,
                                            "Iniciar com Windows",
                                            kLine,
                                            "Encerrar && sair"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(items[i].text, texts[i]);
      EXPECT_EQ(items[i].id, tray_command_id(i));
      // The status and the three lines are disabled. The loop covers the test's seven items and
      // leaves out marker and stop.
      const bool enabled = i == 2 || i == 4 || i == 6;
      EXPECT_EQ((items[i].state & MFS_GRAYED) != 0, !enabled);
      EXPECT_EQ((items[i].state & MFS_CHECKED) != 0, i == 4 && round == 2);
      EXPECT_EQ((items[i].state & MFS_DEFAULT) != 0, i == 2) << "the default item is bold";
    }
    auto shown = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    // FALSE asks for the id of the default item, not its position.
    EXPECT_EQ(GetMenuDefaultItem(shown, FALSE, 0), tray_command_id(2));
    // Closed before the next round, as open_menu() takes any visible menu of this process and
    // could otherwise find the old one.
    press(menu_window, {VK_ESCAPE});
    ASSERT_TRUE(menu_closes());
    EXPECT_EQ(check_asks, round) << "the check state is asked each time the menu opens";
  }
  ASSERT_TRUE(run.sync());
  EXPECT_EQ(status_asks, 2);
}

TEST(tray, keys_in_the_menu_choose_enabled_items_only) {
  Counter status;
  Counter open;
  Counter toggle;
  std::vector<TrayMenuItem> menu;
  menu.push_back(text_item("status", false, status.action()));
  menu.push_back(text_item("open", true, open.action()));
  menu.push_back(text_item("line", false, status.action()));
  menu.push_back(text_item("toggle", true, toggle.action()));
  TrayRun run(std::move(menu));
  ASSERT_EQ(run.error(), "");

  struct Case {
    // The first Down selects the first item, so n presses reach the n-th. Grayed rows count too: 2
    // is "open", 3 the line, 4 "toggle".
    int downs;
    Counter* chosen;  // none: a disabled item, nothing runs
  };
  // The repeated "open" at the end shows that the menu still works after the choices that ran
  // nothing.
  const std::vector<Case> cases = {{2, &open}, {4, &toggle}, {1, nullptr}, {3, nullptr}, {2, &open}};
  int open_runs = 0;
  int toggle_runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.downs);
    HWND menu_window = run.open_menu();
    ASSERT_NE(menu_window, nullptr);
    press(menu_window, std::vector<WPARAM>(static_cast<std::size_t>(c.downs), VK_DOWN));
    press(menu_window, {VK_RETURN});
    if (c.chosen == nullptr) {
      // Enter on a grayed item leaves the menu open or closes it; either way nothing runs.
      Sleep(300);
      // Asked again after the pause, since the menu may have closed by itself and the old handle
      // would then be stale.
      if (HWND still = open_menu_window()) press(still, {VK_ESCAPE});
    }
    ASSERT_TRUE(menu_closes());
    if (c.chosen == &open) ++open_runs;
    if (c.chosen == &toggle) ++toggle_runs;
    ASSERT_TRUE(wait_until([&] { return open.runs == open_runs && toggle.runs == toggle_runs; }));
    // The counts are already as expected here; the pause and the sync give a surplus second run
    // the time to show itself.
    Sleep(200);
    ASSERT_TRUE(run.sync());
    EXPECT_EQ(open.runs, open_runs);
    EXPECT_EQ(toggle.runs, toggle_runs);
    EXPECT_EQ(status.runs, 0);
  }
  EXPECT_EQ(open.thread, run.thread_id());
  // Commands posted straight to the window obey the same rule.
  for (unsigned id : {1U, 3U, 0U, 99U}) run.post_command(id);
  // Id 2 is "open", at index 1. Before it, 1 and 3 named disabled items, while 0 and 99 match none
  // of the six items, whose ids run from 1 to 6.
  run.post_command(2);
  ASSERT_TRUE(run.sync());
  EXPECT_EQ(status.runs, 0);
  EXPECT_EQ(open.runs, open_runs + 1);
}

TEST(tray, the_stop_item_removes_the_icon_and_ends_the_loop) {
  // -1 stands for an action that never ran, which a 0 could not be told apart from.
  std::atomic<int> present_before{-1};
  std::atomic<int> present_after{-1};
  std::vector<TrayMenuItem> menu;
  menu.push_back(text_item("Quit", true, [&](TrayControl& control) {
    // Asked on the tray thread around stop() itself, so the second answer is taken while the loop
    // has not yet returned.
    HWND window = tray_window();
    present_before = icon_present(window) ? 1 : 0;
    control.stop();
    present_after = icon_present(window) ? 1 : 0;
  }));
  TrayRun run(std::move(menu));
  ASSERT_EQ(run.error(), "");
  HWND menu_window = run.open_menu();
  ASSERT_NE(menu_window, nullptr);
  press(menu_window, {VK_DOWN, VK_RETURN});
  ASSERT_TRUE(wait_until([&] { return run.done(); })) << "run_tray_icon returns";
  EXPECT_EQ(run.error(), "");
  EXPECT_EQ(present_before, 1);
  EXPECT_EQ(present_after, 0) << "the icon is removed at once, inside the action";
  EXPECT_EQ(run.window(), nullptr);
}

TEST(tray, stop_from_another_thread_ends_the_loop) {
  std::atomic<TrayControl*> control{nullptr};
  std::vector<TrayMenuItem> menu;
  // The address is used after the action has returned, so the control must live as long as the
  // loop, not just for one action.
  menu.push_back(text_item("keep", true, [&](TrayControl& c) { control = &c; }));
  TrayRun run(std::move(menu));
  run.post_command(1);
  ASSERT_TRUE(wait_until([&] { return control.load() != nullptr; }));
  HWND window = run.window();
  // Runs on the test's thread, so stop() has to reach a loop that may be waiting for messages on
  // another one.
  control.load()->stop();
  ASSERT_TRUE(wait_until([&] { return run.done(); }));
  EXPECT_EQ(run.error(), "");
  EXPECT_FALSE(icon_present(window));
}

TEST(tray, a_failing_action_ends_the_loop_with_its_error) {
  std::vector<TrayMenuItem> menu;
  // Thrown on the tray thread while it handles a message. It has to come out of run_tray_icon with
  // its text intact, where TrayRun stores it.
  menu.push_back(text_item("bad", true, [](TrayControl&) { throw std::runtime_error("registry gone"); }));
  TrayRun run(std::move(menu));
  HWND window = run.window();
  run.post_command(1);
  ASSERT_TRUE(wait_until([&] { return run.done(); }));
  EXPECT_EQ(run.error(), "registry gone");
  EXPECT_FALSE(icon_present(window)) << "no icon is left behind";
}

TEST(tray, a_new_shell_gets_the_icon_again) {
  TrayRun run(std::vector<TrayMenuItem>{});
  HWND window = run.window();
  ASSERT_TRUE(icon_present(window));
  // The shell went away with its icons (explorer ended), then announces itself anew.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = TRAY_ICON_ID;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(icon_present(window));
  // The name yields the same message number in every program of the session, so this equals the
  // shell's own announcement. Sending waits until the tray has handled it, so the icon can be
  // checked without polling.
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon_present(window));
  ASSERT_TRUE(run.sync());
  EXPECT_FALSE(run.done());
}

TEST(tray, a_close_request_leaves_the_icon_and_its_window) {
  TrayRun run(std::vector<TrayMenuItem>{});
  HWND window = run.window();
  // The default handling of this message destroys the window, so the tray has to take it itself.
  // The sync afterwards shows that the loop still runs.
  SendMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(run.sync());
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(icon_present(window));
  EXPECT_FALSE(run.done());
}

TEST(tray, a_picture_without_a_valid_size_fails_with_a_clear_error) {
  RgbImage broken(64, 64, 1, 2, 3);
  // Ten entries cannot hold 64 x 64 pixels, though width and height still claim that size.
  broken.pixels.resize(10);
  TrayRun run(std::vector<TrayMenuItem>{}, broken);
  ASSERT_TRUE(wait_until([&] { return run.done(); }));
  EXPECT_NE(run.error().find("no valid size"), std::string::npos) << run.error();
  EXPECT_EQ(run.window(), nullptr);
}

// The icon's pixels: read from its colour bitmap, and drawn over magenta (nothing shows
// through: the icon is opaque).
struct IconPixels {
  // Filled in even when the pixels could not be read; an empty bgra marks that failure.
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgra;  // top-down
};

IconPixels read_bitmap(HBITMAP bitmap) {
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  IconPixels out{info.bmWidth, info.bmHeight, {}};
  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof request.bmiHeader;
  request.bmiHeader.biWidth = info.bmWidth;
  // A negative height asks for the top row first, so pixel (x, y) starts at (y * width + x) * 4.
  request.bmiHeader.biHeight = -info.bmHeight;
  request.bmiHeader.biPlanes = 1;
  // Four bytes per pixel leave no padding at the ends of rows, and the one-colour mask is expanded
  // to the same form.
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  out.bgra.resize(static_cast<std::size_t>(info.bmWidth) * static_cast<std::size_t>(info.bmHeight) * 4);
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(info.bmHeight), out.bgra.data(), &request, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // A partial read counts as a failure, which the size check in the test then catches.
  if (rows != info.bmHeight) out.bgra.clear();
  return out;
}

// Draws the icon over a known background to learn what a user would see. The pixels stay empty if
// the bitmap cannot be made or the drawing fails.
IconPixels draw_over_magenta(HICON icon, int size) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  IconPixels out{size, size, {}};
  if (target == nullptr) return out;
  auto* pixels = static_cast<std::uint8_t*>(bits);
  const std::size_t bytes = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
  for (std::size_t i = 0; i < bytes; i += 4) {
    // Bytes lie in the order blue, green, red, so 255, 0, 255 is magenta.
    pixels[i] = 255;
    pixels[i + 1] = 0;
    pixels[i + 2] = 255;
    pixels[i + 3] = 0;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  const BOOL drawn = DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  // Drawing may still be queued; it has to reach the bitmap before its memory is read directly.
  GdiFlush();
  if (drawn != FALSE) out.bgra.assign(pixels, pixels + bytes);
  // A bitmap should not be deleted while a device context has it selected, so the old one goes
  // back first. The pixels were copied above, as their memory ends with the bitmap.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(target);
  return out;
}

TEST(tray, the_icon_has_the_pictures_pixels_and_is_opaque) {
  for (const RgbImage& image : {gradient(64), desktop::create_tray_icon()}) {
    HICON icon = win::create_tray_hicon(image);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    // Hands out copies of both bitmaps, which the caller must delete in addition to the icon.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_TRUE(info.fIcon);
    const IconPixels colour = read_bitmap(info.hbmColor);
    const IconPixels drawn = draw_over_magenta(icon, 64);
    const IconPixels mask = read_bitmap(info.hbmMask);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);

    ASSERT_EQ(colour.width, 64);
    ASSERT_EQ(colour.height, 64);
    ASSERT_EQ(colour.bgra.size(), 64U * 64U * 4U);
    ASSERT_EQ(drawn.bgra.size(), 64U * 64U * 4U);
    ASSERT_EQ(mask.height, 64) << "the mask is the picture's size, not image and mask stacked";
    // Mismatches are counted, so a wrong picture gives one number and not thousands of failures.
    int wrong_colour = 0;
    int wrong_drawn = 0;
    int transparent = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        const std::uint8_t* p = image.at(x, y);
        // Pixel (1, 2) starts at (2 * 64 + 1) * 4 = 516. The picture stores red first and the
        // bitmap blue first, hence p[2] against the first byte.
        const std::size_t at = (static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x)) * 4;
        if (colour.bgra[at] != p[2] || colour.bgra[at + 1] != p[1] || colour.bgra[at + 2] != p[0]) ++wrong_colour;
        if (colour.bgra[at + 3] != 255) ++transparent;
        if (drawn.bgra[at] != p[2] || drawn.bgra[at + 1] != p[1] || drawn.bgra[at + 2] != p[0]) ++wrong_drawn;
      }
    }
    EXPECT_EQ(wrong_colour, 0);
    EXPECT_EQ(transparent, 0);
    EXPECT_EQ(wrong_drawn, 0) << "drawn over magenta, the icon shows exactly the picture";
    // Zero in the mask means that the icon's own pixel is drawn. The fourth byte of each pixel is
    // left out, as it carries no mask value.
    for (std::size_t i = 0; i < mask.bgra.size(); i += 4) {
      ASSERT_EQ(mask.bgra[i] | mask.bgra[i + 1] | mask.bgra[i + 2], 0) << "mask pixel " << i / 4;
    }
  }
}

}  // namespace
}  // namespace zs::platform
