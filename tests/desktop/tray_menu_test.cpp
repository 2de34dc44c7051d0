/*
 * Builds the tray menu from a ServerGUI over the harness's fake dependencies, then reads the
 * items' texts, flags and check marks and calls their actions directly, without a real tray. Menu
 * actions reach the window side through gui.queue, where the tests pick up the "show" and "quit"
 * messages. The same fakes stand behind run_tray, so the icon description it hands over and the
 * error it logs can be read back from the harness.
 */
#include "desktop/tray_menu.hpp"

#include "desktop/fakes.hpp"

#include <gtest/gtest.h>

namespace zs::desktop {
namespace {

using testing::Harness;

// Counts the stop first and runs on_stop inside stop(), so a test can look at the queue at the
// very moment the tray is told to end.
struct FakeControl : platform::TrayControl {
  std::function<void()> on_stop;
  int stops = 0;
  void stop() override {
    ++stops;
    if (on_stop) on_stop();
  }
};

// Expected text of the separator items at positions 1, 3 and 5; the comparison is byte for byte.
const std::string kLine =
    "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"
    "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80";

TEST(tray_menu, seven_items_in_order) {
  Harness h;
  ServerGUI gui("file:///p", h.deps());
  const auto menu = build_tray_menu(gui);
  ASSERT_EQ(menu.size(), 7U);
  const std::vector<std::string> texts = {"Zelvaro Server: Online", kLine, "T(open_panel)", kLine,
                                          "T(start_with_windows)", kLine, "T(exit)"};
  const std::vector<bool> enabled = {false, false, true, false, true, false, true};
  // An item has an action exactly when it is enabled, so the status line and the separators must
  // carry none. Only item 2 is the default, and only item 4 has a check mark.
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(platform::tray_item_text(menu[i]), texts[i]) << i;
    EXPECT_EQ(menu[i].enabled, enabled[i]) << i;
    EXPECT_EQ(menu[i].is_default, i == 2) << i;
    EXPECT_EQ(static_cast<bool>(menu[i].checked), i == 4) << i;
    EXPECT_EQ(static_cast<bool>(menu[i].action), enabled[i]) << i;
  }
  EXPECT_TRUE(menu[0].text_function) << "the status line is asked whenever the menu is shown";
  EXPECT_EQ(get_status_text(), "Zelvaro Server: Online");
}

TEST(tray_menu, status_line_says_why_the_server_stopped) {
  Harness h;
  ServerGUI gui("file:///p", h.deps());
  const auto menu = build_tray_menu(gui);
  struct Case {
    Json failure;
    std::string language;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Json(), "en", "Zelvaro Server: Online"},
      {Json(), "pt", "Zelvaro Server: Online"},
      {{{"en", "Port 8000 is already in use"}, {"pt", "A porta 8000 est\u00e1 em uso"}}, "en",
       "Zelvaro Server: Port 8000 is already in use"},
      {{{"en", "Port 8000 is already in use"}, {"pt", "A porta 8000 est\u00e1 em uso"}}, "pt",
       "Zelvaro Server: A porta 8000 est\u00e1 em uso"},
      {Json("not a record"), "en", "Zelvaro Server: Online"},
  };
  // The menu is built once, before the loop. A changed failure or language must therefore show up
  // through the text function of the existing item. A failure that is not a record falls back to
  // the online text.
  for (const auto& c : cases) {
    h.server_failure = c.failure;
    h.language = c.language;
    // Asked afresh each time the menu is shown.
    EXPECT_EQ(platform::tray_item_text(menu[0]), c.text) << c.failure.dump() << " " << c.language;
  }
}

TEST(tray_menu, check_state_is_asked_afresh) {
  Harness h;
  ServerGUI gui("file:///p", h.deps());
  const auto menu = build_tray_menu(gui);
  EXPECT_FALSE(menu[4].checked());
  h.autostart = true;  // switched on elsewhere (the panel)
  EXPECT_TRUE(menu[4].checked());
}

TEST(tray_menu, actions) {
  Harness h;
  ServerGUI gui("file:///p", h.deps());
  const auto menu = build_tray_menu(gui);
  FakeControl control;

  menu[2].action(control);
  EXPECT_EQ(gui.queue.get_nowait(), "show");

  // Each call acts on the state the previous one left, so two calls give one enable and one
  // disable. Neither queues a message nor stops the tray.
  menu[4].action(control);  // off -> on
  menu[4].action(control);  // on -> off
  EXPECT_EQ(h.enables, 1);
  EXPECT_EQ(h.disables, 1);
  EXPECT_TRUE(gui.queue.empty());
  EXPECT_EQ(control.stops, 0);

  bool quit_queued_at_stop = false;
  // Sampled from within stop(): "quit" has to be queued before the tray is stopped, and looking
  // only afterwards could not tell the two orders apart.
  control.on_stop = [&] { quit_queued_at_stop = !gui.queue.empty(); };
  menu[6].action(control);
  EXPECT_TRUE(quit_queued_at_stop);
  EXPECT_EQ(control.stops, 1);
  EXPECT_EQ(gui.queue.get_nowait(), "quit");
  EXPECT_TRUE(gui.queue.empty());
}

TEST(tray_menu, run_tray_builds_the_icon) {
  Harness h;
  platform::TrayIconSpec seen;
  h.tray_icon = [&](const platform::TrayIconSpec& icon_spec) { seen = icon_spec; };
  ServerGUI gui("file:///p", h.deps());
  run_tray(gui);
  EXPECT_EQ(h.infos, (std::vector<std::string>{"Starting Tray Thread"}));
  EXPECT_EQ(seen.name, "Zelvaro Server");
  EXPECT_EQ(seen.title, "Zelvaro Server");
  EXPECT_EQ(seen.image.width, 64);
  EXPECT_EQ(seen.image.pixels[0], 1);
  EXPECT_EQ(seen.menu.size(), 7U);
  EXPECT_TRUE(h.errors.empty());
}

TEST(tray_menu, failure_is_logged_and_returns) {
  Harness h;
  // The exception must not leave run_tray, since a throw here would fail the test; its message is
  // appended to the logged prefix.
  h.tray_icon = [](const platform::TrayIconSpec&) { throw std::runtime_error("no session bus"); };
  ServerGUI gui("file:///p", h.deps());
  run_tray(gui);
  EXPECT_EQ(h.errors, (std::vector<std::string>{"Tray Thread Failed: no session bus"}));
}

}  // namespace
}  // namespace zs::desktop
