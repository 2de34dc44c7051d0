/*
 * Drives the methods the panel can call, mostly by name through api.call with a JSON argument
 * array, the way that takes untyped values. Window calls and the process exit append to the
 * harness's events list, so their relative order can be compared in one place. Opened addresses,
 * saved settings and autostart switches are recorded separately. In the tests that change
 * settings, the config is set before the call and the recorded saves are compared afterwards, down
 * to key order where that matters.
 */
#include "desktop/webview_api.hpp"

#include "desktop/fakes.hpp"

#include <gtest/gtest.h>

namespace zs::desktop {
namespace {

using testing::FakeWindow;
using testing::Harness;

TEST(webview_api, window_resize_conversions) {
  struct Case {
    Json width, height;
    std::vector<std::string> calls;
  };
  // Both values must convert, otherwise the window is not called at all. JSON numbers lose their
  // fraction (800.9 gives 800), while texts must be whole decimal integers, with surrounding
  // spaces and a single sign allowed, so "800.9" and "1e3" are refused. Booleans, null and arrays
  // do not count as numbers, and 1e12 and "99999999999" do not fit a 32-bit int.
  const std::vector<Case> cases = {
      {800.9, 600.2, {"resize 800x600"}},
      {800, 600, {"resize 800x600"}},
      {"800", "600", {"resize 800x600"}},
      {" 800 ", "+600", {"resize 800x600"}},
      {-10.7, 600, {"resize -10x600"}},  // truncated toward zero; the window refuses it
      {"800.9", 600, {}},
      {"abc", 600, {}},
      {800, "", {}},
      {800, "1e3", {}},
      {"+-800", 600, {}},
      {true, 600, {}},
      {Json(), 600, {}},
      {Json::array({800}), 600, {}},
      {1e12, 600, {}},
      {"99999999999", 600, {}},
  };
  for (const auto& c : cases) {
    Harness h;
    auto deps = h.deps();
    WebviewApi api(deps);
    FakeWindow window(h.events);
    api.window = &window;
    api.call("window_resize", Json::array({c.width, c.height}));
    EXPECT_EQ(h.events, c.calls) << c.width.dump() << " " << c.height.dump();
  }
}

TEST(webview_api, window_calls_without_a_window_do_nothing) {
  Harness h;
  auto deps = h.deps();
  WebviewApi api(deps);
  // api.window is left unset here. The maximise call must also leave its flag alone, or the first
  // call after a window appears would restore instead of maximise.
  for (const char* m : {"window_minimize", "window_maximize", "window_hide"}) api.call(m, Json::array());
  api.call("window_resize", Json::array({800, 600}));
  EXPECT_TRUE(h.events.empty());
  EXPECT_FALSE(api.is_maximized);
}

TEST(webview_api, maximise_toggles_with_the_flag_after_a_tray_show) {
  Harness h;
  auto deps = h.deps();
  WebviewApi api(deps);
  FakeWindow window(h.events);
  api.window = &window;
  // The flag, not the window's real state, decides which way the toggle goes. Starting from true,
  // the three calls give restore, maximize, restore.
  api.is_maximized = true;  // from the start-up maximise; a tray "show" restored the window
  api.window_maximize();    // restores (no visible change) and clears the flag
  EXPECT_FALSE(api.is_maximized);
  api.window_maximize();
  EXPECT_TRUE(api.is_maximized);
  api.window_maximize();
  EXPECT_FALSE(api.is_maximized);
  EXPECT_EQ(h.events, (std::vector<std::string>{"restore", "maximize", "restore"}));
}

TEST(webview_api, open_url_accepts_only_web_addresses) {
  // An accepted address needs the http or https scheme in either case, two slashes, a host and no
  // white space, not even a trailing newline. Relative and scheme-less forms are refused too.
  const std::vector<std::string> refused = {
      "file:///etc/passwd", "javascript:alert(1)", "data:text/html,<b>x</b>", "/relative/page.html",
      "page.html", "//example.com/x", "http:/example.com", "http://", "https:///x", "ftp://example.com",
      "http://exa mple.com", "http://example.com\n", "", "about:blank", "vbscript:x", "xdg-open"};
  const std::vector<std::string> accepted = {"http://example.com", "https://example.com/a?b=c#d",
                                             "HTTPS://Example.com/", "http://192.168.1.20:8000/connect"};
  Harness h;
  auto deps = h.deps();
  WebviewApi api(deps);
  for (const auto& url : refused) api.call("open_url", Json::array({url}));
  // An argument of the wrong type or a missing one is ignored; neither may throw out of call().
  api.call("open_url", Json::array({42}));
  api.call("open_url", Json::array());
  EXPECT_TRUE(h.opened.empty());
  for (const auto& url : accepted) api.call("open_url", Json::array({url}));
  EXPECT_EQ(h.opened, accepted);
}

TEST(webview_api, open_paypal_opens_the_donation_page) {
  Harness h;
  auto deps = h.deps();
  WebviewApi api(deps);
  api.call("open_paypal", Json::array());
  EXPECT_EQ(h.opened, (std::vector<std::string>{"https://pay.example/donate"}));
}

TEST(webview_api, quit_clears_monitoring_then_destroys_the_window_then_exits) {
  Harness h;
  h.state.monitoring_active = true;
  auto deps = h.deps();
  WebviewApi api(deps);
  FakeWindow window(h.events);
  bool active_at_destroy = true;
  // Reads the flag while the window is being destroyed. It must already be false then, so that the
  // monitoring loop is told to end before the window goes away.
  window.on_destroy = [&] { active_at_destroy = h.state.monitoring_active; };
  api.window = &window;
  api.call("quit_app", Json::array());
  EXPECT_FALSE(active_at_destroy);
  EXPECT_EQ(h.events, (std::vector<std::string>{"destroy", "exit"}));
  // Without a window: still ends the process.
  Harness bare;
  auto bare_deps = bare.deps();
  WebviewApi no_window(bare_deps);
  no_window.quit_app();
  EXPECT_EQ(bare.events, (std::vector<std::string>{"exit"}));
}

TEST(webview_api, toggle_setting_table) {
  struct Case {
    Json setting;
    Json value;
    bool autostart_before;
    std::vector<Json> saved;
    int enables, disables;
    bool smoothing_after;  // live switch, true at start
  };
  const Json base = {{"start_minimized", false}};
  // An empty saved list means no write at all. The autostart names switch the system entry and
  // leave the config file alone, while "minimized" does both: it saves start_minimized and enables
  // autostart, even when the value is false or autostart is already on. Names are case-sensitive,
  // and an unknown or non-text name changes nothing. Values are saved as they came, so "" stays ""
  // in the file although the live smoothing switch turns it into false.
  const std::vector<Case> cases = {
      {"auto_start", true, false, {}, 1, 0, true},
      {"autostart", false, true, {}, 0, 1, true},
      {"autostart", "no", false, {}, 1, 0, true},  // a non-empty text is set
      {"autostart", 0, true, {}, 0, 1, true},
      {"start_minimized", true, false, {{{"start_minimized", true}}}, 0, 0, true},
      {"minimized", true, true, {{{"start_minimized", true}}}, 1, 0, true},
      {"minimized", false, true, {{{"start_minimized", false}}}, 1, 0, true},
      {"fps_smoothing", false, false, {{{"start_minimized", false}, {"fps_smoothing", false}}}, 0, 0, false},
      {"smoothing", true, false, {{{"start_minimized", false}, {"fps_smoothing", true}}}, 0, 0, true},
      {"smoothing", "", false, {{{"start_minimized", false}, {"fps_smoothing", ""}}}, 0, 0, false},
      {"language", "en", false, {{{"start_minimized", false}, {"language", "en"}}}, 0, 0, true},
      {"Language", "en", false, {}, 0, 0, true},
      {"AUTOSTART", true, false, {}, 0, 0, true},
      {"theme", "dark", false, {}, 0, 0, true},
      {42, true, false, {}, 0, 0, true},
      {Json(), true, false, {}, 0, 0, true},
  };
  // A fresh harness for each row keeps counters, saves and the live switch from carrying over to
  // the next.
  for (const auto& c : cases) {
    Harness h;
    h.config = base;
    h.autostart = c.autostart_before;
    auto deps = h.deps();
    WebviewApi api(deps);
    api.call("toggle_setting", Json::array({c.setting, c.value}));
    const std::string label = c.setting.dump() + "=" + c.value.dump();
    EXPECT_EQ(h.loads, 1) << label;  // read first, whatever the name
    EXPECT_EQ(h.saved, c.saved) << label;
    EXPECT_EQ(h.enables, c.enables) << label;
    EXPECT_EQ(h.disables, c.disables) << label;
    EXPECT_EQ(h.state.fps_smoothing.load(), c.smoothing_after) << label;
  }
}

TEST(webview_api, toggle_setting_keeps_key_order_of_the_file) {
  Harness h;
  h.config = Json{{"language", "pt"}};
  auto deps = h.deps();
  WebviewApi api(deps);
  api.toggle_setting("smoothing", true);
  ASSERT_EQ(h.saved.size(), 1U);
  // A new key is appended at the end, while changing an existing one keeps its place: "language"
  // stays first after the second call.
  EXPECT_EQ(h.saved[0].dump(), R"({"language":"pt","fps_smoothing":true})");
  api.toggle_setting("language", "en");
  EXPECT_EQ(h.saved[1].dump(), R"({"language":"en","fps_smoothing":true})");
}

// Keys the panel does not show (allowed_origins, which only the server reads) survive its saves.
TEST(webview_api, toggle_setting_keeps_the_keys_it_does_not_know) {
  Harness h;
  h.config = json::parse(R"({"allowed_origins": ["https://my-dashboard.example"], "start_minimized": false})");
  auto deps = h.deps();
  WebviewApi api(deps);
  // The saves build on one another, so the final text holds all three changes behind the untouched
  // key. Passing true for "language" is stored unchanged, as the setting's value is not checked
  // for type.
  for (const char* setting : {"minimized", "smoothing", "language"}) {
    api.toggle_setting(setting, true);
    ASSERT_FALSE(h.saved.empty()) << setting;
    EXPECT_EQ(h.saved.back().at("allowed_origins"), Json::array({"https://my-dashboard.example"})) << setting;
  }
  EXPECT_EQ(h.saved.back().dump(),
            R"({"allowed_origins":["https://my-dashboard.example"],"start_minimized":true,"fps_smoothing":true,"language":true})");
}

// The panel's pick of the address: stored as preferred_address beside the other keys, removed
// by "" or null; anything that is not a private dotted IPv4 address writes nothing.
TEST(webview_api, choose_address_keeps_the_pick_in_the_settings) {
  // Replacing a pick keeps its position in the file, and a first pick is appended. Removing a pick
  // that is not there saves nothing. A leading zero ("015"), a stray quote, a public address, a
  // number and an array are all refused. When the config is not an object, as with [1,2], the pick
  // is added to the default settings instead.
  const struct {
    Json ip;
    const char* before;
    const char* after;  // nullptr: nothing saved
  } cases[] = {
      {"192.168.0.15", R"({"start_minimized":true,"allowed_origins":["https://a.example"]})",
       R"({"start_minimized":true,"allowed_origins":["https://a.example"],"preferred_address":"192.168.0.15"})"},
      {"10.0.0.42", R"({"preferred_address":"192.168.0.15","language":"pt"})",
       R"({"preferred_address":"10.0.0.42","language":"pt"})"},
      {"", R"({"preferred_address":"192.168.0.15","language":"pt"})", R"({"language":"pt"})"},
      {nullptr, R"({"preferred_address":"192.168.0.15"})", R"({})"},
      {"", R"({"language":"pt"})", nullptr},
      {"8.8.8.8", R"({"language":"pt"})", nullptr},
      {"192.168.0.015", R"({"language":"pt"})", nullptr},
      {"192.168.0.15\"", R"({"language":"pt"})", nullptr},
      {3232235535, R"({"language":"pt"})", nullptr},
      {Json::array({"192.168.0.15"}), R"({"language":"pt"})", nullptr},
      {"10.0.0.42", R"([1,2])", R"({"start_minimized":false,"preferred_address":"10.0.0.42"})"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.config = json::parse(c.before);
    auto deps = h.deps();
    WebviewApi api(deps);
    api.call("choose_address", Json::array({c.ip}));
    // A null pointer here means that no save is expected, which differs from the text {}, a save
    // of an empty object.
    if (c.after == nullptr) {
      EXPECT_TRUE(h.saved.empty()) << c.ip.dump() << " " << c.before;
    } else {
      ASSERT_EQ(h.saved.size(), 1U) << c.ip.dump() << " " << c.before;
      EXPECT_EQ(h.saved[0].dump(), c.after);
    }
  }
  // The other settings changes keep the pick.
  Harness h;
  h.config = json::parse(R"({"preferred_address":"192.168.0.15"})");
  auto deps = h.deps();
  WebviewApi api(deps);
  api.toggle_setting("language", "pt");
  ASSERT_EQ(h.saved.size(), 1U);
  EXPECT_EQ(h.saved[0].dump(), R"({"preferred_address":"192.168.0.15","language":"pt"})");
}

TEST(webview_api, unknown_methods_do_nothing) {
  Harness h;
  auto deps = h.deps();
  WebviewApi api(deps);
  FakeWindow window(h.events);
  api.window = &window;
  api.call("window_close", Json::array());
  api.call("eval", Json::array({"x"}));
  api.call("window_drag", Json::array());
  EXPECT_TRUE(h.events.empty());
  // An unknown method must not even read the config, unlike an unknown setting name in
  // toggle_setting, which is looked at after the load.
  EXPECT_EQ(h.loads, 0);
}

}  // namespace
}  // namespace zs::desktop
