/*
 * Turns calls from the panel page into window operations, browser launches and settings changes.
 * call() picks a method by name and hands it raw JSON, so type checks happen inside the methods
 * and in bridge_integer and is_web_address. The window methods load the atomic pointer once and do
 * nothing while it is null. The settings methods load the whole config, change one key and save it
 * back, so the other keys survive.
 */
#include "desktop/webview_api.hpp"

#include "common/lan_address.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

namespace zs::desktop {

// Each range check comes before its cast, since casting a double outside the int range is
// undefined. 2.9 gives 2 and " +7 " gives 7, but the text "2.9" gives none.
std::optional<int> bridge_integer(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      // Read as unsigned first: 2^64-1 read as a signed value would become -1 and pass the range
      // test.
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(v);
    }
    const auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(v);
  }
  if (value.is_number_float()) {
    // Truncating before the test lets 2147483647.5 through as 2147483647. NaN needs the isfinite
    // test, because both comparisons are false for it.
    const double v = std::trunc(value.get<double>());
    if (!std::isfinite(v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    return static_cast<int>(v);
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::size_t begin = 0;
    std::size_t end = text.size();
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    // std::from_chars takes a leading minus but no plus, so the plus is skipped here and the minus
    // stays in the text. After a plus, minus stays false, so "+-5" fails the digit test.
    const bool plus = begin < end && text[begin] == '+';
    if (plus) ++begin;
    const bool minus = !plus && begin < end && text[begin] == '-';
    // Refuses a text without digits: blanks or "+" leave length 0, "-" leaves length 1.
    if (end - begin == (minus ? 1U : 0U)) return std::nullopt;
    for (std::size_t i = minus ? begin + 1 : begin; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    int result = 0;
    // Only digits are left after an optional minus, so what can still fail is the range, as with
    // "2147483648".
    auto [ptr, ec] = std::from_chars(text.data() + begin, text.data() + end, result);
    if (ec != std::errc{} || ptr != text.data() + end) return std::nullopt;
    return result;
  }
  return std::nullopt;
}

bool is_web_address(const Json& url) {
  if (!url.is_string()) return false;
  const auto& text = url.get_ref<const std::string&>();
  // Unsigned, so that UTF-8 bytes above 0x7f are not negative and taken for control characters.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = text.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  // compare() stops at the end of the text, so a bare "http:" compares an empty piece with "//"
  // and is refused.
  if (text.compare(colon + 1, 2, "//") != 0) return false;
  const std::size_t host = colon + 3;
  return host < text.size() && text[host] != '/' && text[host] != '?' && text[host] != '#';
}

void WebviewApi::window_minimize() {
  if (auto* w = window.load()) w->minimize();
}

// The flag, not the window, decides the direction. It changes after the window call returns, so a
// call that throws leaves it as it was.
void WebviewApi::window_maximize() {
  auto* w = window.load();
  if (w == nullptr) return;
  if (is_maximized) {
    w->restore();
    is_maximized = false;
  } else {
    w->maximize();
    is_maximized = true;
  }
}

void WebviewApi::window_hide() {
  if (auto* w = window.load()) w->hide();
}

void WebviewApi::window_resize(const Json& width, const Json& height) {
  auto* w = window.load();
  if (w == nullptr) return;
  const auto x = bridge_integer(width);
  const auto y = bridge_integer(height);
  // Both sides must convert; a size with one usable number is dropped whole.
  if (!x || !y) return;
  try {
    w->resize(*x, *y);
  } catch (...) {
    // A size the window refuses changes nothing.
  }
}

void WebviewApi::open_url(const Json& url) {
  // A page must not be able to open local files or start programs.
  if (!is_web_address(url)) return;
  deps_.open_browser(url.get<std::string>());
}

void WebviewApi::open_paypal() { deps_.open_browser(deps_.donation_url); }

// The flag is cleared first, so loops that watch it can stop. An exception from destroy() is
// swallowed because exit_process() must still be reached.
void WebviewApi::quit_app() {
  deps_.state->monitoring_active = false;
  if (auto* w = window.load()) {
    try {
      w->destroy();
    } catch (...) {
    }
  }
  deps_.exit_process();
}

void WebviewApi::toggle_setting(const Json& setting, const Json& value) {
  Json config = deps_.load_config();
  // A settings file that is not an object is treated like a broken one.
  if (!config.is_object()) config = Json{{"start_minimized", false}};
  // A name that is not text becomes empty, matches no branch and so saves nothing.
  const std::string name = setting.is_string() ? setting.get<std::string>() : std::string();
  if (name == "auto_start" || name == "autostart") {
    if (deps_.is_set(value)) {
      deps_.enable_auto_start();
    } else {
      deps_.disable_auto_start();
    }
  } else if (name == "start_minimized" || name == "minimized") {
    config["start_minimized"] = value;
    deps_.save_config(config);
    // The start command follows the new value.
    if (deps_.is_auto_start_enabled()) deps_.enable_auto_start();
  } else if (name == "fps_smoothing" || name == "smoothing") {
    // The running state takes the value as a bool at once, while the config keeps it as the page
    // sent it.
    deps_.state->fps_smoothing = deps_.is_set(value);
    config["fps_smoothing"] = value;
    deps_.save_config(config);
  } else if (name == "language") {
    config["language"] = value;
    deps_.save_config(config);
  }
}

void WebviewApi::grant_frame_capture() {
  if (!deps_.frame_capture) return;
  // The elevation prompt waits for the user: not on the GUI thread.
  try {
    // The lambda holds its own copy of the handle, so the detached thread does not use this
    // object.
    std::thread([fix = deps_.frame_capture] { fix->press(); }).detach();
  } catch (...) {
    // no thread: the button does nothing this time
  }
}

void WebviewApi::choose_address(const Json& ip) {
  // A call without arguments also clears the choice, because call() passes null for a missing one.
  const bool clear = ip.is_null() || (ip.is_string() && ip.get_ref<const std::string&>().empty());
  if (!clear && !(ip.is_string() && is_private_ipv4(ip.get_ref<const std::string&>()))) return;
  Json config = deps_.load_config();
  if (!config.is_object()) config = Json{{"start_minimized", false}};
  if (clear) {
    // With nothing stored there is nothing to remove, and the file is not rewritten.
    if (!config.contains("preferred_address")) return;
    config.erase("preferred_address");
  } else {
    config["preferred_address"] = ip;
  }
  deps_.save_config(config);
}

void WebviewApi::call(const std::string& method, const Json& args) {
  // Returns a copy, or null when the index is past the end or args is not an array, so the
  // branches below need no length checks.
  auto arg = [&args](std::size_t i) -> Json {
    return args.is_array() && i < args.size() ? args[i] : Json();
  };
  if (method == "window_minimize") {
    window_minimize();
  } else if (method == "window_maximize") {
    window_maximize();
  } else if (method == "window_hide") {
    window_hide();
  } else if (method == "window_resize") {
    window_resize(arg(0), arg(1));
  } else if (method == "open_url") {
    open_url(arg(0));
  } else if (method == "open_paypal") {
    open_paypal();
  } else if (method == "quit_app") {
    quit_app();
  } else if (method == "toggle_setting") {
    toggle_setting(arg(0), arg(1));
  } else if (method == "grant_frame_capture") {
    grant_frame_capture();
  } else if (method == "retry_frame_capture") {
    if (deps_.frame_capture) deps_.frame_capture->retry();
  } else if (method == "choose_address") {
    choose_address(arg(0));
  }
}

}  // namespace zs::desktop
