/*
 * Pins the compact wire text of json::to_wire and what json::parse accepts, refuses and preserves.
 * Many cases go both ways, writing a value and reading it back, so that the two functions are held
 * to each other as well as to fixed text. Key order, the difference between integers and reals,
 * replacement of invalid UTF-8 and the nesting limit are the properties other code can build on.
 */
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

// A real with a whole value keeps its ".0", so a reader can tell it from an integer. JSON has no
// notation for NaN or infinity, so both are written as null.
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
  // An empty expected text means that the exact form is left open and only the round trip is
  // checked.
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
    // Compared for exact equality: the text must carry enough digits to give back the very same
    // double.
    EXPECT_EQ(json::parse(text).get<double>(), value) << text;
  }
}

TEST(json, control_characters_are_escaped) {
  // The string with a NUL is built with an explicit length, as a bare literal would end at the
  // NUL.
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

// Each byte that belongs to no valid sequence is replaced by its own U+FFFD, so four bytes above
// U+10FFFF give four of them. A valid byte after a broken lead byte is kept, like the "(" after
// 0xC3.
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

// A key goes through both treatments in one string: 0x1E is escaped and the invalid 0xFF is
// replaced.
TEST(json, keys_are_escaped_like_strings) {
  Json v = Json::object();
  v["a\x1e\xFF"] = 1;
  EXPECT_EQ(json::to_wire(v), "{\"a\\u001e\xEF\xBF\xBD\":1}");
}

TEST(json, parse_error_is_invalid_argument) {
  EXPECT_THROW(json::parse("{\"a\":"), std::invalid_argument);
  // Parsing keeps the order of the text, so "b" comes first although "a" sorts before it.
  EXPECT_EQ(json::parse(R"({"b":1,"a":2})").begin().key(), "b");
}

// Nesting `levels` deep: arrays, objects, or both by turns, with a scalar innermost.
std::string nested(std::size_t levels, const std::string& open, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  // The scalar does not count as a level: 256 containers around it are still accepted.
  text += "1";
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(json, nesting_is_bounded) {
  ASSERT_EQ(json::kMaxDepth, 256u);
  const struct {
    const char* open;
    const char* close;
  } shapes[] = {{"[", "]"}, {R"({"a":)", "}"}, {R"([{"a":)", "}]"}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.open);
    // The mixed shape opens two containers per repetition, so 256 levels take 128 repetitions, and
    // one more makes 258. The comparison goes through std::string because two char pointers would
    // be compared by address.
    const std::size_t per_level = shape.open == std::string(R"([{"a":)") ? 2 : 1;
    // The deepest accepted value parses, is copied and is written out again.
    const Json deepest = json::parse(nested(json::kMaxDepth / per_level, shape.open, shape.close));
    const Json copy = deepest;
    EXPECT_EQ(json::to_wire(copy), nested(json::kMaxDepth / per_level, shape.open, shape.close));
    // One level more, and far more (a crash of the whole process before), are refused.
    for (const std::size_t levels : {json::kMaxDepth / per_level + 1, std::size_t{25'000}, std::size_t{200'000}}) {
      // Written out instead of EXPECT_THROW so that the message can be checked too; ADD_FAILURE is
      // reached only if the text was accepted.
      try {
        json::parse(nested(levels, shape.open, shape.close));
        ADD_FAILURE() << levels << " levels accepted";
      } catch (const json::TooDeep& e) {
        EXPECT_EQ(std::string(e.what()), "JSON nested deeper than 256 levels");
      }
    }
  }
  // Unclosed, the refusal is the same: it comes when the container opens.
  EXPECT_THROW(json::parse(std::string(100'000, '[')), json::TooDeep);
  // A TooDeep is an invalid_argument like any other refusal of the text.
  EXPECT_THROW(json::parse(std::string(300, '[')), std::invalid_argument);
}

// A repeated key replaces the whole earlier value and does not merge with it: the second "o"
// starts afresh, and its own repeat of "k" then leaves 4 in the first place, ahead of "j". Equal
// keys in different objects do not affect each other.
TEST(json, repeated_keys_keep_first_place_and_last_value) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"x":1,"y":2,"x":3})", R"({"x":3,"y":2})"},
      {R"({"x":{"a":1},"x":[2]})", R"({"x":[2]})"},
      {R"({"o":{"k":1,"k":{"z":0}},"o":{"k":2,"j":3,"k":4}})", R"({"o":{"k":4,"j":3}})"},
      {R"([{"a":1,"a":2},{"a":3}])", R"([{"a":2},{"a":3}])"},
  };
  for (const auto& [text, wire] : cases) EXPECT_EQ(json::to_wire(json::parse(text)), wire) << text;
}

TEST(json, large_objects_keep_order_and_repeated_keys) {
  // Past the size at which members get an index: order, repeats and lookups stay as for small ones.
  constexpr int kCount = 20'000;
  std::string text = "{";
  std::string expected = "{";
  // Keys run downwards, so neither numeric nor alphabetical sorting could pass for the order of
  // insertion.
  for (int i = kCount - 1; i >= 0; --i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // k7 and k19990 are expected at their first places but with the values -7 and -1 that the
    // repeats at the end of the text give them.
    expected += "\"k" + std::to_string(i) + "\":" + std::to_string(i == 7 ? -7 : i == 19'990 ? -1 : i) +
                (i > 0 ? "," : "}");
  }
  text += R"("k7":-7,"k19990":-1})";
  const Json value = json::parse(text);
  // The text has 20,002 members; the two repeats must not add to the size.
  EXPECT_EQ(value.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(json::to_wire(value), expected);
  EXPECT_EQ(value.at("k12345").get<int>(), 12345);
  EXPECT_EQ(value.begin().key(), "k19999");
}

}  // namespace
}  // namespace zs
