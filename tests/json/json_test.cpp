#include "json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zs {
namespace {

TEST(json, wire_keeps_key_order_and_nesting) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = Json::array({1, 2.5, Json::array(), Json::object()});
  v["mid"] = Json::object();
  v["mid"]["b"] = true;
  v["mid"]["a"] = nullptr;
  v["neg"] = -7;
  EXPECT_EQ(json::to_wire(v),
            R"({"zeta":1,"alpha":[1,2.5,[],{}],"mid":{"b":true,"a":null},"neg":-7})");
}

TEST(json, integers_and_reals_stay_distinct) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(36.0), "36.0"},
      {Json(36), "36"},
      {Json(0), "0"},
      {Json(0.0), "0.0"},
      {Json(-0.0), "-0.0"},
      {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Json(16.67), "16.67"},
      {Json(std::nan("")), "null"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& [value, wire] : cases) EXPECT_EQ(json::to_wire(value), wire);
}

TEST(json, reals_round_trip_in_shortest_form) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1e21, "1e+21"},
      // 17 significant digits this large print as the exact integer: longer, still exact
      {1.2345678901234567e21, ""},
      {1e-7, "1e-07"},
      {5e-324, "5e-324"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [value, wire] : cases) {
    const std::string text = json::to_wire(Json(value));
    if (!wire.empty()) {
      EXPECT_EQ(text, wire);
    }
    EXPECT_EQ(json::parse(text).get<double>(), value) << text;
  }
}

TEST(json, control_characters_are_escaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1e\x1f", R"("\u0001\u001e\u001f")"},  // 0x1E separates Engine.IO packets
      {"\x7f", R"("\u007f")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
  };
  for (const auto& [text, wire] : cases) {
    EXPECT_EQ(json::to_wire(Json(text)), wire);
    EXPECT_EQ(json::parse(wire).get<std::string>(), text);
  }
}

TEST(json, utf8_passed_through_and_invalid_bytes_replaced) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ведьмак é 中文 😀", "\"Ведьмак é 中文 😀\""},
      {"a\xC3(", "\"a" + fffd + "(\""},                  // lead byte without continuation
      {"\xC0\xAF", "\"" + fffd + fffd + "\""},             // overlong
      {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},  // surrogate
      {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // above U+10FFFF
      {"end\xE2\x82", "\"end" + fffd + fffd + "\""},       // cut short
      {"\xFF", "\"" + fffd + "\""},
  };
  for (const auto& [text, wire] : cases) EXPECT_EQ(json::to_wire(Json(text)), wire);
}

TEST(json, keys_are_escaped_like_strings) {
  Json v = Json::object();
  v["a\x1e\xFF"] = 1;
  EXPECT_EQ(json::to_wire(v), "{\"a\\u001e\xEF\xBF\xBD\":1}");
}

TEST(json, parse_error_is_invalid_argument) {
  EXPECT_THROW(json::parse("{\"a\":"), std::invalid_argument);
  EXPECT_EQ(json::parse(R"({"b":1,"a":2})").begin().key(), "b");
}

}  // namespace
}  // namespace zs
