/*
 * Pins the exact text the desktop panel receives. Builders such as panel_settings and panel_data
 * make Json records, and record_text or the script functions turn them into text. Comparing text,
 * not values, also fixes member order, spacing and escaping. The last tests cover the page and
 * donation addresses.
 */
#include "desktop/panel_records.hpp"

#include <gtest/gtest.h>

namespace zs::desktop {
namespace {

TEST(panel_records, settings_from_the_record_with_defaults) {
  struct Case {
    Json config;
    bool autostart;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{"start_minimized", false}}, false,
       R"({"autostart": false, "minimized": false, "smoothing": false, "language": "en"})"},
      {{{"language", "pt"}, {"fps_smoothing", true}, {"start_minimized", "sim"}}, true,
       R"({"autostart": true, "minimized": "sim", "smoothing": true, "language": "pt"})"},
      {Json::array({1}), false, R"({"autostart": false, "minimized": false, "smoothing": false, "language": "en"})"},
      {{{"language", "portugu\xc3\xaas"}}, false,
       R"({"autostart": false, "minimized": false, "smoothing": false, "language": "portugu\u00eas"})"},
  };
  // The third argument is the language used when the config names none.
  for (const auto& c : cases) EXPECT_EQ(record_text(panel_settings(c.config, c.autostart, "en")), c.text);
}

TEST(panel_records, script_texts) {
  const Json data = panel_data("127.0.0.1", "iVBORw0KGgo=", 0, "");
  // The script tests for the function first, so it does nothing on a page that has not defined
  // updateData.
  EXPECT_EQ(update_data_script(data),
            R"(if(window.updateData) window.updateData({"ip": "127.0.0.1", "qr_base64": "iVBORw0KGgo=", "clients": 0, "game": ""});)");
  // With an empty config the language falls back to the "pt" passed in.
  EXPECT_EQ(load_settings_script(panel_settings(Json::object(), false, "pt")),
            R"(if(window.loadSettings) window.loadSettings({"autostart": false, "minimized": false, "smoothing": false, "language": "pt"});)");
  // Quotes, backslashes, line breaks and the separators a script would break on are escaped.
  EXPECT_EQ(record_text(panel_data("1", "q", 1, "a\"b\\c\n\xe2\x80\xa8</script>")),
            R"({"ip": "1", "qr_base64": "q", "clients": 1, "game": "a\"b\\c\n\u2028</script>"})");
}

TEST(panel_records, server_error_only_once_the_server_failed) {
  // While the server serves the record has its four members; a failure comes last.
  EXPECT_EQ(record_text(panel_data("1", "q", 0, "", Json())), R"({"ip": "1", "qr_base64": "q", "clients": 0, "game": ""})");
  const Json why = {{"en", "Port 8000 is already in use \u2014 set FPS_PORT"}, {"pt", "A porta 8000 j\u00e1 est\u00e1 em uso"}};
  EXPECT_EQ(record_text(panel_data("1", "q", 0, "", why)),
            R"({"ip": "1", "qr_base64": "q", "clients": 0, "game": "", "server_error": {"en": "Port 8000 is already in use \u2014 set FPS_PORT", "pt": "A porta 8000 j\u00e1 est\u00e1 em uso"}})");
}

// A value is missing unless one of its sources is ok; needs_permission and not_applicable do not
// count. presentmon alone settles fps and leaves cpu_temp, which afterburner, ohm_wmi or lhm_wmi
// then settles.
TEST(panel_records, missing_sources_name_the_values_without_a_working_source) {
  using S = SourceState;
  struct Case {
    std::vector<std::pair<const char*, SourceState>> states;  // the rest stay "absent"
    const char* missing;
  };
  const Case cases[] = {
      {{}, R"(["fps", "cpu_temp"])"},
      {{{"presentmon", S::ok}}, R"(["cpu_temp"])"},
      {{{"rtss", S::ok}, {"acpi", S::ok}}, "[]"},
      {{{"presentmon", S::needs_permission}, {"lhm_http", S::ok}}, R"(["fps"])"},
      {{{"presentmon", S::ok}, {"afterburner", S::ok}}, "[]"},
      {{{"presentmon", S::ok}, {"ohm_wmi", S::ok}}, "[]"},
      {{{"presentmon", S::ok}, {"lhm_wmi", S::ok}}, "[]"},
      // GPU sources and the counters give no CPU temperature.
      {{{"presentmon", S::ok}, {"nvml", S::ok}, {"nvidia_smi", S::ok}, {"system_counters", S::ok}, {"lhm_wmi", S::not_applicable}},
       R"(["cpu_temp"])"},
  };
  for (const Case& c : cases) {
    // A new board for each case keeps states from carrying over. The fixed clock is enough because
    // times play no part in the result.
    SourceBoard board([] { return std::int64_t{1}; });
    for (const auto& [name, state] : c.states) board.report(name, state, "");
    EXPECT_EQ(record_text(missing_sources(board.list())), c.missing);
  }
  // The list comes after everything else, only when the program lists its sources.
  EXPECT_EQ(record_text(panel_data("1", "q", 0, "", Json(), Json::array({"fps"}))),
            R"({"ip": "1", "qr_base64": "q", "clients": 0, "game": "", "missing_sources": ["fps"]})");
}

TEST(panel_records, page_address) {
  EXPECT_EQ(panel_page_url("/opt/zelvaro server/static/desktop/index.html"),
            "file:///opt/zelvaro server/static/desktop/index.html");
  EXPECT_EQ(panel_page_url("C:\\Program Files\\Zelvaro\\static\\desktop\\index.html"),
            "file:///C:/Program Files/Zelvaro/static/desktop/index.html");
  EXPECT_EQ(panel_page_file("/opt/z"), std::filesystem::path("/opt/z/static/desktop/index.html"));
}

// The host and the account are put into the address as given, without percent-encoding the @.
TEST(panel_records, donation_page_address) {
  EXPECT_EQ(donation_page_address("www.paypal.com", "donate@zelvaro.com"),
            "https://www.paypal.com/cgi-bin/webscr?cmd=_donations&business=donate@zelvaro.com"
            "&currency_code=BRL&source=url");
}

}  // namespace
}  // namespace zs::desktop
