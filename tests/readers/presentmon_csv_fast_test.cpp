// The frame-rate reader's quick paths against the plain ones: numbers read a word at a time
// against std::from_chars, and lines split in one pass against the same bytes fed one at a
// time (which takes the general CSV path).
#include "readers/presentmon_csv.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zs {
namespace {

// The accepted forms around the digits: white space on both sides, one '+' in front of a value
// without another sign.
bool strip(std::string_view& text) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  return !text.empty();
}

std::optional<double> from_chars_real(std::string_view text) {
  if (!strip(text)) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> from_chars_whole(std::string_view text) {
  if (!strip(text)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Number-like text: mostly digits with a point somewhere, now and then a sign, a second point,
// an exponent, a space or another byte; 1 to 24 bytes.
std::string number_text(std::mt19937_64& rng) {
  static constexpr std::string_view OTHER = "-+.eE xA,";
  std::uniform_int_distribution<int> length(1, 24);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> digit(0, 9);
  std::string text;
  const int n = percent(rng) < 70 ? length(rng) % 9 + 1 : length(rng);
  const int point = percent(rng) < 80 ? std::uniform_int_distribution<int>(0, n)(rng) : -1;
  for (int i = 0; i < n; ++i) {
    if (i == point) {
      text += '.';
    } else if (percent(rng) < 3) {
      text += OTHER[static_cast<std::size_t>(percent(rng)) % OTHER.size()];
    } else {
      text += static_cast<char>('0' + digit(rng));
    }
  }
  return text;
}

void expect_same(std::optional<double> got, std::optional<double> want, std::string_view text) {
  ASSERT_EQ(got.has_value(), want.has_value()) << text;
  if (want) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want)) << text;
  }
}

TEST(presentmon_csv_fast, real_numbers_match_from_chars_bit_for_bit) {
  std::mt19937_64 rng(20251221);
  std::vector<std::string> texts = {"0",        "0.0",       "-0.0",      "16.6234",  "99999999",
                                    "9999999.9", ".99999999", "9007199254740992", "9007199254740993",
                                    "0.1234567890123456789012", "1234567890123456789", ".",
                                    "5.",       ".5",        "-.5",       "1.2.3",    "12345678.9"};
  for (int i = 0; i < 200000; ++i) texts.push_back(number_text(rng));
  for (const std::string& text : texts) {
    const auto want = from_chars_real(text);
    expect_same(parse_real_number(text), want, text);
    // The same text as a field inside a longer line, read a word at a time where it fits.
    const std::string line = "x," + text + ",7.25,NA,0.0000\r\n";
    const std::string_view field(line.data() + 2, text.size());
    expect_same(parse_real_number(field, line.data() + line.size()), want, text);
    if (HasFailure()) return;
  }
}

TEST(presentmon_csv_fast, whole_numbers_match_from_chars) {
  std::mt19937_64 rng(7);
  std::vector<std::string> texts = {"0", "00000000", "99999999", "12345678", "123456789", "1.0", "-5", ""};
  for (int i = 0; i < 100000; ++i) {
    std::string text = number_text(rng);
    std::erase(text, '.');
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const auto want = from_chars_whole(text);
    EXPECT_EQ(parse_whole_number(text), want) << text;
    const std::string line = "App.exe," + text + ",0x1,DXGI\n";
    EXPECT_EQ(parse_whole_number(std::string_view(line.data() + 8, text.size()), line.data() + line.size()), want)
        << text;
  }
}

// Generated rows in PresentMon's layout with now and then an odd one: one pass over the whole
// text and a byte at a time must give the same table.
TEST(presentmon_csv_fast, one_pass_lines_match_the_general_reader) {
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<int> percent(0, 99);
  const char* names[] = {"Game.exe", "dwm.exe", "Other Game.exe", "STEAM", "\"Quoted, Game.exe\"", ""};
  std::string text =
      "Application,ProcessID,SwapChainAddress,Runtime,msBetweenPresents,msBetweenDisplayChange,"
      "msInPresentAPI\r\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string name = names[percent(rng) % 6];
    const std::string pid = std::to_string(1000 + i);
    std::string presents = number_text(rng);
    std::string display = percent(rng) < 80 ? number_text(rng) : "0";
    if (percent(rng) < 5) display = "NA";
    std::string row = name + "," + pid + ",0x1,DXGI," + presents + "," + display + ",0.25";
    if (percent(rng) < 3) row = name + "," + pid + ",0x1";  // ends before a used column
    const int end = percent(rng);
    row += end < 80 ? "\r\n" : end < 95 ? "\n" : end < 98 ? "\r" : "\n\n";
    text += row;
  }
  // Every row has an id of its own, so a row read differently shows in its entry.
  FrameRateTable whole_table;
  PresentMonCsv whole(whole_table);
  whole.ingest(text, 1000.0);
  whole.finish(1000.0);
  FrameRateTable byte_table;
  PresentMonCsv bytes(byte_table);
  for (const char& c : text) bytes.ingest(std::string_view(&c, 1), 1000.0);
  bytes.finish(1000.0);
  const auto a = whole_table.take_fresh(1000.0, 2.0);
  const auto b = byte_table.take_fresh(1000.0, 2.0);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 1000u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].process_id, b[i].process_id);
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].fps, b[i].fps);
  }
}

}  // namespace
}  // namespace zs
