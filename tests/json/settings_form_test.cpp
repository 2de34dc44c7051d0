/*
 * Pins the one-line form written by json::to_settings_text, with a space after each comma and
 * colon and with strings escaped to ASCII. One test parses compact JSON and writes it again, the
 * other builds its value in memory.
 */
#include "json/settings_form.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zs {
namespace {

TEST(settings_form, one_line_with_python_style_separators) {
  struct Case {
    const char* parsed;
    const char* text;
  };
  // The largest number is 2^64 - 1; passing it through a double would turn it into
  // 18446744073709551616.
  const Case cases[] = {
      {R"({"start_minimized":false,"fps_smoothing":true})",
       R"({"start_minimized": false, "fps_smoothing": true})"},
      {R"({"zeta":1,"alpha":2.5,"mid":null})", R"({"zeta": 1, "alpha": 2.5, "mid": null})"},
      {R"({"list":[1,"a",[],{}],"obj":{"k":[true,false]}})",
       R"({"list": [1, "a", [], {}], "obj": {"k": [true, false]}})"},
      {R"({})", R"({})"},
      {R"([])", R"([])"},
      {R"({"r":2.0,"n":-3,"big":18446744073709551615})", R"({"r": 2.0, "n": -3, "big": 18446744073709551615})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_settings_text(json::parse(c.parsed)), c.text) << c.parsed;
  }
}

// Escapes count code points, not bytes: the three bytes of U+20AC give one escape, and only
// U+1F3AE needs two.
TEST(settings_form, non_ascii_and_controls_escaped_in_keys_and_values) {
  Json v = Json::object();
  v["language"] = "pt";
  v["name"] = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE";  // é, €, U+1F3AE (game controller)
  v["cl\xC3\xA9"] = "a\"b\\c\n\t\x01\x7F";
  EXPECT_EQ(json::to_settings_text(v),
            R"({"language": "pt", "name": "Caf\u00e9 \u20ac \ud83c\udfae", )"
            R"("cl\u00e9": "a\"b\\c\n\t\u0001\u007f"})");
}

}  // namespace
}  // namespace zs
