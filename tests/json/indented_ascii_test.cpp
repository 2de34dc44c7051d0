/*
 * Pins the text that json::to_indented_ascii produces: the layout of nested containers and the
 * escaping that keeps strings within ASCII. Values are built in memory and compared with the
 * complete expected text, and a last test parses the output back to show that nothing is lost on
 * the way.
 */
#include "json/indented_ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zs {
namespace {

// Members come out in the order they were added, not sorted, and no newline follows the closing
// brace.
TEST(indented_ascii, members_one_per_line_with_four_spaces) {
  Json v = Json::object();
  v["zeta"] = "Z";
  v["alpha"] = "A";
  EXPECT_EQ(json::to_indented_ascii(v), "{\n    \"zeta\": \"Z\",\n    \"alpha\": \"A\"\n}");
}

TEST(indented_ascii, empty_containers_on_one_line) {
  EXPECT_EQ(json::to_indented_ascii(Json::object()), "{}");
  EXPECT_EQ(json::to_indented_ascii(Json::array()), "[]");
}

// An empty container stays closed on its line at any depth shown here, and the real 2.0 keeps its
// fraction so that it does not turn into an integer.
TEST(indented_ascii, nested_values_indent_per_level) {
  Json v = Json::object();
  v["n"] = 3;
  v["r"] = 2.0;
  v["list"] = Json::array({1, true, nullptr, Json::object()});
  v["obj"] = Json::object();
  v["obj"]["k"] = Json::array();
  EXPECT_EQ(json::to_indented_ascii(v),
            "{\n"
            "    \"n\": 3,\n"
            "    \"r\": 2.0,\n"
            "    \"list\": [\n"
            "        1,\n"
            "        true,\n"
            "        null,\n"
            "        {}\n"
            "    ],\n"
            "    \"obj\": {\n"
            "        \"k\": []\n"
            "    }\n"
            "}");
}

TEST(indented_ascii, strings_are_pure_ascii_with_json_escapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {"Pok\xC3\xA9mon", R"("Pok\u00e9mon")"},                  // U+00E9
      {"\xE5\x8E\x9F\xE7\xA5\x9E", R"("\u539f\u795e")"},        // U+539F U+795E
      {"\xF0\x9F\x8E\xAE", R"("\ud83c\udfae")"},                // U+1F3AE: a surrogate pair
      {"\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},                // U+10FFFF
      {"a\xFF" "b", R"("a\ufffdb")"},                           // not UTF-8
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                        // overlong form
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},              // encoded surrogate
      {"\xE2\x82", R"("\ufffd\ufffd")"},                        // cut short
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(json::to_indented_ascii(Json(text)), expected) << expected;
  }
}

TEST(indented_ascii, escaped_text_reads_back_the_same) {
  Json v = Json::object();
  v["pok\xC3\xA9mon.exe"] = "Pok\xC3\xA9mon \xF0\x9F\x8E\xAE \"Z\"";
  const std::string text = json::to_indented_ascii(v);
  // Without the cast, a byte from 0x80 up would be negative where char is signed and would pass
  // the check.
  for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_EQ(json::parse(text), v);
}

}  // namespace
}  // namespace zs
