#include "desktop/server_gui.hpp"

#include "desktop/fakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace zs::desktop {
namespace {

using testing::FakeWindow;
using testing::Harness;

// A compact picture of the routine: window calls, and runs of sleeps as "100x<n>".
std::vector<std::string> squeezed(const std::vector<std::string>& events) {
  // Only "sleep 100" entries are folded: three of them followed by "show" become "sleep 100 x3",
  // "show". The first wait, "sleep 500", passes through as an entry of its own.
  std::vector<std::string> out;
  int run = 0;
  auto flush = [&] {
    if (run > 0) out.push_back("sleep 100 x" + std::to_string(run));
    run = 0;
  };
  for (const auto& e : events) {
    if (e == "sleep 100") {
      ++run;
      continue;
    }
    // The pending run goes out before the event that ended it, which keeps the order; the call
    // after the loop does the same for a run at the very end.
    flush();
    // rfind with position 0 tests for a prefix. The script's arguments are dropped here, so tests
    // of their content look at h.events itself.
    out.push_back(e.rfind("eval if(window.loadSettings)", 0) == 0 ? "loadSettings"
                  : e.rfind("eval if(window.updateData)", 0) == 0 ? "updateData"
                                                                  : e);
  }
  flush();
  return out;
}

// Stops the routine after `passes` sleeps of 0.1 s.
void stop_after(Harness& h, int passes) {
  // The count lives inside the stored lambda, hence mutable. The 500 ms wait is not counted, so
  // `passes` equals the number of loop passes that slept.
  h.on_sleep = [&h, passes, count = 0](std::chrono::milliseconds ms) mutable {
    if (ms.count() == 100 && ++count == passes) h.state.monitoring_active = false;
  };
}

TEST(server_gui, routine_waits_sends_settings_maximises_then_serves_queue_and_updates_every_tenth_pass) {
  Harness h;
  stop_after(h, 25);
  ServerGUI gui("file:///page.html", h.deps());
  FakeWindow window(h.events);
  gui.queue.put("show");  // posted before the routine begins: served on its first pass
  gui._background_tasks(&window);

  // The 25 passes split into 10 + 10 + 5: an update follows each tenth sleep, and the last five do
  // not reach another. The queue is served before the first short sleep.
  const std::vector<std::string> expected = {
      "sleep 500",  "loadSettings",     "maximize",   "show",           "restore", "sleep 100 x10",
      "updateData", "sleep 100 x10", "updateData", "sleep 100 x5"};
  EXPECT_EQ(squeezed(h.events), expected);
  // The routine stores the window both in the controller and in its api; the page's calls go
  // through the second.
  EXPECT_EQ(gui.window.load(), &window);
  EXPECT_EQ(gui.api.window.load(), &window);
  EXPECT_TRUE(gui.api.is_maximized);
  EXPECT_TRUE(gui.is_open);
}

TEST(server_gui, routine_sets_is_open_and_monitoring_active_even_for_a_hidden_window) {
  Harness h;
  ServerGUI gui("file:///page.html", h.deps());
  EXPECT_FALSE(gui.is_open);
  EXPECT_EQ(gui.window.load(), nullptr);
  bool open_at_first_sleep = false;
  bool active_at_first_sleep = false;
  h.on_sleep = [&](std::chrono::milliseconds ms) {
    // The 500 ms wait is the first event, so flags seen as true here were set before anything was
    // sent to the page.
    if (ms.count() == 500) {
      open_at_first_sleep = gui.is_open;
      active_at_first_sleep = h.state.monitoring_active;
    }
    h.state.monitoring_active = false;  // ends at the first check
  };
  FakeWindow window(h.events);
  gui._background_tasks(&window);
  EXPECT_TRUE(open_at_first_sleep);
  EXPECT_TRUE(active_at_first_sleep);
  // monitoring_active found false at the top of the first pass: nothing more happens.
  EXPECT_EQ(squeezed(h.events), (std::vector<std::string>{"sleep 500", "loadSettings", "maximize"}));
}

TEST(server_gui, failed_maximise_is_ignored_and_leaves_the_flag) {
  Harness h;
  stop_after(h, 1);
  ServerGUI gui("file:///page.html", h.deps());
  FakeWindow window(h.events);
  // The failing call leaves no event and no flag, yet the routine still reaches its first pass.
  window.fail_maximize = true;
  gui._background_tasks(&window);
  EXPECT_FALSE(gui.api.is_maximized);
  EXPECT_EQ(squeezed(h.events), (std::vector<std::string>{"sleep 500", "loadSettings", "sleep 100 x1"}));
}

TEST(server_gui, queue_commands) {
  struct Case {
    std::vector<std::string> commands;
    bool open_before;
    std::vector<std::string> calls;
    bool open_after;
  };
  const std::vector<Case> cases = {
      {{"show"}, false, {"show", "restore"}, true},
      {{"show", "show"}, false, {"show", "restore", "show", "restore"}, true},
      {{"hide"}, true, {"hide"}, false},
      {{"hide", "show"}, true, {"hide", "show", "restore"}, true},
      {{"bogus", "SHOW", ""}, true, {}, true},
      {{"quit"}, true, {"destroy", "exit"}, true},
  };
  for (const auto& c : cases) {
    Harness h;
    h.state.monitoring_active = true;
    ServerGUI gui("file:///page.html", h.deps());
    FakeWindow window(h.events);
    gui.window = &window;
    gui.api.window = &window;
    gui.api.is_maximized = true;
    gui.is_open = c.open_before;
    for (const auto& command : c.commands) gui.queue.put(command);
    gui.check_queue();
    EXPECT_EQ(h.events, c.calls) << c.commands.front();
    EXPECT_EQ(gui.is_open, c.open_after) << c.commands.front();
    EXPECT_TRUE(gui.queue.empty());
    EXPECT_TRUE(gui.api.is_maximized) << "show does not touch the flag";
    if (c.commands.front() == "quit") {
      EXPECT_FALSE(h.state.monitoring_active);
    }
  }
}

TEST(server_gui, show_without_a_window_still_opens_the_panel) {
  Harness h;
  ServerGUI gui("file:///page.html", h.deps());
  gui.queue.put("show");
  // With no window set there is nothing to call, but the command still moves is_open, the flag
  // that decides whether updates are sent.
  gui.check_queue();
  EXPECT_TRUE(gui.is_open);
  gui.queue.put("hide");
  gui.check_queue();
  EXPECT_FALSE(gui.is_open);
  EXPECT_TRUE(h.events.empty());
}

TEST(server_gui, initial_data_script_text) {
  Harness h;
  // The string "yes" is not turned into a boolean; it reaches the page as the config holds it.
  h.config = Json{{"language", "pt"}, {"start_minimized", "yes"}};
  h.autostart = true;
  ServerGUI gui("file:///page.html", h.deps());
  FakeWindow window(h.events);
  gui.window = &window;
  gui.send_initial_data();
  ASSERT_EQ(h.events.size(), 1U);
  EXPECT_EQ(h.events[0],
            "eval if(window.loadSettings) window.loadSettings({\"autostart\": true, \"minimized\": \"yes\", "
            "\"smoothing\": false, \"language\": \"pt\"});");
}

TEST(server_gui, initial_data_failure_is_logged) {
  Harness h;
  // The lambda is called on the spot and hands over the usual dependencies with one replaced by a
  // loader that throws. send_initial_data has to catch the error itself and pass it to the log.
  ServerGUI gui("file:///page.html", [&] {
    auto d = h.deps();
    d.load_config = []() -> Json { throw std::runtime_error("disk gone"); };
    return d;
  }());
  FakeWindow window(h.events);
  gui.window = &window;
  gui.send_initial_data();
  EXPECT_TRUE(h.events.empty());
  EXPECT_EQ(h.errors, (std::vector<std::string>{"Error sending initial data: disk gone"}));
}

TEST(server_gui, update_script_text_with_non_ascii_game) {
  Harness h;
  {
    // The guard covers the shared state, and the inner block releases it before _update_stats
    // reads that state.
    std::lock_guard lock(h.state.guard);
    h.state.connected_clients = {"a", "b"};
    h.state.server_stats.game = "Caf\xc3\xa9 \xf0\x9f\x8e\xae";  // "Café 🎮"
  }
  ServerGUI gui("file:///page.html", h.deps());
  FakeWindow window(h.events);
  gui.window = &window;
  gui.is_open = true;
  gui._update_stats();
  ASSERT_EQ(h.events.size(), 1U);
  // The script is plain ASCII. U+1F3AE lies beyond 16 bits and is written as a surrogate pair:
  // less 0x10000 it is 0xF3AE, whose upper and lower ten bits give d83c and dfae.
  EXPECT_EQ(h.events[0],
            "eval if(window.updateData) window.updateData({\"ip\": \"192.168.1.20\", \"qr_base64\": "
            "\"QR(192.168.1.20,8000)\", \"clients\": 2, \"game\": \"Caf\\u00e9 \\ud83c\\udfae\"});");
}

TEST(server_gui, update_carries_the_server_failure) {
  Harness h;
  ServerGUI gui("file:///page.html", h.deps());
  FakeWindow window(h.events);
  gui.window = &window;
  gui.is_open = true;
  gui._update_stats();
  h.server_failure = {{"en", "E"}, {"pt", "P"}};
  gui._update_stats();
  ASSERT_EQ(h.events.size(), 2U);
  const std::string head =
      "eval if(window.updateData) window.updateData({\"ip\": \"192.168.1.20\", \"qr_base64\": "
      "\"QR(192.168.1.20,8000)\", \"clients\": 0, \"game\": \"\"";
  EXPECT_EQ(h.events[0], head + "});");
  EXPECT_EQ(h.events[1], head + ", \"server_error\": {\"en\": \"E\", \"pt\": \"P\"}});");
}

TEST(server_gui, qr_is_made_only_when_the_address_changes) {
  Harness h;
  ServerGUI gui("file:///page.html", h.deps());
  FakeWindow window(h.events);
  gui.window = &window;
  gui.is_open = true;
  gui._update_stats();
  gui._update_stats();
  h.port = "9000";  // the port alone does not rebuild the code
  gui._update_stats();
  EXPECT_EQ(h.qr_calls, (std::vector<std::string>{"192.168.1.20:8000"}));
  // The new address triggers the rebuild, and the port is read at that moment, so the change to
  // 9000 made earlier shows up only now.
  h.ip = "10.0.0.7";
  gui._update_stats();
  EXPECT_EQ(h.qr_calls, (std::vector<std::string>{"192.168.1.20:8000", "10.0.0.7:9000"}));
  EXPECT_EQ(gui._last_ip, "10.0.0.7");
  EXPECT_EQ(gui._cached_qr, "QR(10.0.0.7,9000)");
  EXPECT_NE(h.events.back().find("\"qr_base64\": \"QR(10.0.0.7,9000)\""), std::string::npos);
}

// With the address choice: the panel data lists the reachable addresses, the QR code follows
// the choice, and a pick made through the bridge wins from the next update on.
TEST(server_gui, the_panel_lists_the_reachable_addresses_and_a_pick_moves_the_qr_code) {
  Harness h;
  const std::vector<NetworkAdapter> adapters = {
      {"OpenVPN Wintun", AdapterKind::tunnel, true, {"10.8.0.6"}},
      {"Ethernet", AdapterKind::ethernet, true, {"192.168.0.15"}},
      {"Wi-Fi", AdapterKind::wifi, true, {"10.0.0.42"}},
  };
  auto deps = h.deps();
  deps.local_ip = [] { return std::string("unused"); };
  deps.address_choice = [&h, &adapters] {
    std::optional<std::string> pick;
    if (h.config.contains("preferred_address")) pick = h.config["preferred_address"].get<std::string>();
    return choose_lan_address(adapters, std::string("10.8.0.6"), pick);
  };
  ServerGUI gui("file:///page.html", deps);
  FakeWindow window(h.events);
  gui.window = &window;
  gui.is_open = true;
  gui._update_stats();
  ASSERT_EQ(h.events.size(), 1U);
  EXPECT_EQ(h.events[0],
            "eval if(window.updateData) window.updateData({\"ip\": \"192.168.0.15\", \"qr_base64\": "
            "\"QR(192.168.0.15,8000)\", \"clients\": 0, \"game\": \"\", \"addresses\": [{\"ip\": "
            "\"192.168.0.15\", \"adapter\": \"Ethernet\"}, {\"ip\": \"10.0.0.42\", \"adapter\": \"Wi-Fi\"}], "
            "\"preferred_address\": \"\"});");

  gui._bridge_call("choose_address", Json::array({"10.0.0.42"}));
  gui._update_stats();
  EXPECT_EQ(h.qr_calls, (std::vector<std::string>{"192.168.0.15:8000", "10.0.0.42:8000"}));
  EXPECT_NE(h.events.back().find("{\"ip\": \"10.0.0.42\", \"qr_base64\": \"QR(10.0.0.42,8000)\""),
            std::string::npos);
  EXPECT_NE(h.events.back().find("\"preferred_address\": \"10.0.0.42\""), std::string::npos);

  gui._bridge_call("choose_address", Json::array({""}));  // back to the automatic choice
  gui._update_stats();
  EXPECT_EQ(h.qr_calls.back(), "192.168.0.15:8000");
}

TEST(server_gui, failed_qr_is_logged_keeps_the_last_address_and_is_tried_again) {
  Harness h;
  ServerGUI gui("file:///page.html", h.deps());
  FakeWindow window(h.events);
  gui.window = &window;
  gui.is_open = true;
  h.qr_fails = true;
  gui._update_stats();
  EXPECT_EQ(h.errors, (std::vector<std::string>{"Update error: encoder failed"}));
  // The address is not remembered when the encoder fails. Otherwise the next pass would take the
  // code as up to date and never build it; qr_calls counts both attempts.
  EXPECT_FALSE(gui._last_ip);
  EXPECT_FALSE(gui._cached_qr);
  EXPECT_TRUE(h.events.empty());
  h.qr_fails = false;
  gui._update_stats();
  EXPECT_EQ(h.qr_calls.size(), 2U);
  EXPECT_EQ(gui._last_ip, "192.168.1.20");
  EXPECT_EQ(h.events.size(), 1U);
}

TEST(server_gui, closed_panel_gets_no_script_but_the_data_is_built) {
  Harness h;
  ServerGUI gui("file:///page.html", h.deps());
  FakeWindow window(h.events);
  gui.window = &window;
  gui.is_open = false;
  gui._update_stats();
  EXPECT_TRUE(h.events.empty());
  // Building the code while closed means it is already cached when the panel opens.
  EXPECT_EQ(h.qr_calls.size(), 1U);
}

TEST(server_gui, page_hide_keeps_updates_only_the_hide_command_stops_them) {
  Harness h;
  ServerGUI gui("file:///page.html", h.deps());
  FakeWindow window(h.events);
  gui.window = &window;
  gui.api.window = &window;
  gui.is_open = true;
  // A hide asked for by the page hides the window but leaves is_open true, so updates go on; the
  // queue command "hide" also clears is_open.
  gui.api.call("window_hide", Json::array());
  gui._update_stats();
  EXPECT_EQ(squeezed(h.events), (std::vector<std::string>{"hide", "updateData"}));
  gui.queue.put("hide");
  gui.check_queue();
  gui._update_stats();
  EXPECT_EQ(squeezed(h.events), (std::vector<std::string>{"hide", "updateData", "hide"}));
}

TEST(server_gui, start_asks_for_the_panel_window_as_specified) {
  Harness h;
  platform::PanelWindowOptions seen;
  platform::BridgeHandler bridge;
  auto d = h.deps();
  d.web_data_folder = "/store/webview";
  d.run_panel = [&](const platform::PanelWindowOptions& o, platform::BridgeHandler b,
                    std::function<void(platform::PanelWindow&)>) {
    seen = o;
    bridge = std::move(b);
  };
  ServerGUI gui("file:///opt/z/static/desktop/index.html", d);
  gui.start(true);
  EXPECT_EQ(seen.title, "Zelvaro Server");
  EXPECT_EQ(seen.url, "file:///opt/z/static/desktop/index.html");
  EXPECT_EQ(seen.width, 850);
  EXPECT_EQ(seen.height, 600);
  EXPECT_EQ(seen.min_width, 360);
  EXPECT_EQ(seen.min_height, 200);
  EXPECT_EQ(seen.background, "#000000");
  EXPECT_TRUE(seen.hidden);
  EXPECT_EQ(seen.data_folder, "/store/webview");
  // The bridge reaches the controller's api.
  FakeWindow window(h.events);
  gui.api.window = &window;
  bridge("window_minimize", Json::array());
  EXPECT_EQ(h.events, (std::vector<std::string>{"minimize"}));
}

TEST(server_gui, a_page_that_connects_later_gets_the_settings_and_the_data_at_the_next_pass) {
  Harness h;
  platform::BridgeHandler bridge;
  auto d = h.deps();
  d.run_panel = [&](const platform::PanelWindowOptions&, platform::BridgeHandler b,
                    std::function<void(platform::PanelWindow&)>) { bridge = std::move(b); };
  ServerGUI gui("file:///page.html", d);
  // start serves here only to get hold of the bridge; the routine is then called by hand below.
  gui.start(false);
  // The page connects during the 13th pass (a browser window takes seconds to open), and a
  // reopened one during the 17th.
  h.on_sleep = [&h, &bridge, count = 0](std::chrono::milliseconds ms) mutable {
    if (ms.count() != 100) return;
    ++count;
    // The event arrives through the same bridge as the page's calls and is told apart by its name.
    if (count == 13 || count == 17) bridge(std::string(platform::PAGE_CONNECTED_EVENT), Json::array());
    if (count == 30) h.state.monitoring_active = false;
  };
  // Changed after start but before the routine runs, so the scripts show whether the config is
  // read again at each sending.
  h.config = Json{{"start_minimized", true}, {"language", "pt"}};
  FakeWindow window(h.events);
  gui._background_tasks(&window);
  // A connection also restarts the count of ten. Updates come after sleeps 10, 13 and 17, and the
  // next regular one after sleep 27, not 20; three more sleeps reach the stop at 30.
  const std::vector<std::string> expected = {
      "sleep 500",  "loadSettings",  "maximize",     "sleep 100 x10", "updateData", "sleep 100 x3",
      "loadSettings", "updateData", "sleep 100 x4", "loadSettings",  "updateData", "sleep 100 x10",
      "updateData", "sleep 100 x3"};
  EXPECT_EQ(squeezed(h.events), expected);
  // The settings it gets are the file's as they are now.
  int found = 0;
  for (const auto& e : h.events) {
    if (e.rfind("eval if(window.loadSettings)", 0) == 0) {
      ++found;
      EXPECT_NE(e.find(R"("minimized": true)"), std::string::npos) << e;
      EXPECT_NE(e.find(R"("language": "pt")"), std::string::npos) << e;
    }
  }
  // One sending at the start and one for each of the two connections.
  EXPECT_EQ(found, 3);
  // The host's event is not a bridge call: nothing reached the window through the api.
  EXPECT_EQ(std::count(h.events.begin(), h.events.end(), "minimize"), 0);
}

TEST(server_gui, local_ip_is_dotted_ipv4) {
  const std::string ip = get_local_ip_sync();
  // Only the dotted form is checked, as the address itself depends on the machine that runs the
  // test.
  EXPECT_TRUE(std::regex_match(ip, std::regex(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})"))) << ip;
}

}  // namespace
}  // namespace zs::desktop
