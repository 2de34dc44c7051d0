#include "json/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zs {
namespace {

TEST(utf8, count_characters_counts_code_points) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},                 // é t é
      {"\xE3\x82\xA8\xE3\x83\xAB", 2},          // two CJK characters, six bytes
      {"\xF0\x9F\x8E\xAE!", 2},                 // beyond U+FFFF: one character
      {"\xFF\xC3", 2},                          // bytes that start no sequence count one each
      {"a\xE2\x82", 3},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(utf8::count_characters(text), count) << text;
}

}  // namespace
}  // namespace zs
