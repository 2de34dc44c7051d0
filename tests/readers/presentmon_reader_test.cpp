/*
 * Tests frame-rate reading from PresentMon's output on three levels: the table of recent frame
 * times, the CSV parser that fills it, and the reader that launches a child and lists the table.
 * Table and parser tests pass the time in as a number, so samples age without any waiting. Most
 * reader tests swap the launcher for one that throws or hands out canned children, and fix or step
 * the clock. The reader takes in a child's output on a thread of its own, so these tests list
 * repeatedly until a result shows, and count launches to prove when a new start is allowed.
 */
#include "readers/presentmon_reader.hpp"

#include "platform/child_process.hpp"
#include "readers/presentmon_csv.hpp"

#include "platform/console_text.hpp"

#include <gtest/gtest.h>

#include "readers/presentmon_reader_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zs {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The table after `csv` has been read in one chunk at time `now`, listed at `now`.
std::vector<ProcessRecord> ingest_all(std::string_view csv, double now = 1000.0) {
  // Reading and listing share one time, so samples have age 0 and none falls out of the 2 s
  // window. finish comes before the listing because a last row without a line end enters the table
  // only then.
  FrameRateTable table;
  PresentMonCsv reader(table);
  reader.ingest(csv, now);
  reader.finish(now);
  return table.take_fresh(now, 2.0);
}

// ---- the frame-rate table ------------------------------------------------------------------

struct MedianCase {
  // Frame times in milliseconds, kept as text because they go into the CSV rows exactly as
  // written.
  std::vector<std::string> samples;
  // The integer part of 1000 divided by the median frame time.
  int fps;
};

TEST(presentmon_csv, median_of_the_window_gives_whole_fps) {
  // The value at index n / 2 of the n sorted samples counts. For 10, 20, 30, 40 that is index 2,
  // so 30 ms, and 1000 / 30 = 33.3 is listed as 33.
  const MedianCase cases[] = {
      {{"8.0"}, 125},                        // one sample is its own median
      {{"8.0", "10.0"}, 100},                // even count: the upper middle value
      {{"16.7"}, 59},                        // 59.88: integer part, not the nearest
      {{"10", "20", "30", "40"}, 33},        // median 30
      {{"40", "10", "30", "20"}, 33},        // the window is sorted before the median is taken
      {{"10", "1000", "10"}, 100},           // one slow frame does not move the median
  };
  for (const auto& c : cases) {
    std::string csv(HEADER);
    // Both frame-time columns get the same value, so the result does not depend on which of them
    // the parser prefers.
    for (const auto& s : c.samples) csv += row("Game.exe", "42", s, s);
    const auto records = ingest_all(csv);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fps, c.fps) << c.samples.size() << " samples from " << c.samples[0];
  }
}

// The window is limited by count as well as by age. All samples here carry the same time, so only
// the count can push one out.
TEST(presentmon_csv, sixteenth_sample_drops_the_first) {
  // 8 frames of 100 ms, then 10 ms frames: with 15 samples the median is still 100 ms; the 16th
  // pushes the first 100 ms frame out and the median becomes 10 ms.
  FrameRateTable table;
  for (int i = 0; i < 8; ++i) table.add_sample(42, "Game.exe", 100.0, 1000.0);
  for (int i = 0; i < 7; ++i) table.add_sample(42, "Game.exe", 10.0, 1000.0);
  // Sorted, the 15 samples are seven of 10 ms and eight of 100 ms. Index 7 is the first 100 ms
  // value, which gives 10 fps.
  EXPECT_EQ(table.take_fresh(1000.0, 2.0).at(0).fps, 10);
  table.add_sample(42, "Game.exe", 10.0, 1000.0);
  // Now seven samples of 100 ms and eight of 10 ms remain, so index 7 is 10 ms and gives 100 fps.
  // A window that kept all 16 would take index 8, still 100 ms, and list 10 fps.
  EXPECT_EQ(table.take_fresh(1000.0, 2.0).at(0).fps, 100);
  // And it keeps sliding: 15 more fast frames leave no slow one.
  for (int i = 0; i < 15; ++i) table.add_sample(42, "Game.exe", 100.0, 1000.0);
  EXPECT_EQ(table.take_fresh(1000.0, 2.0).at(0).fps, 10);
}

// The age limit is inclusive, and listing is what removes an entry: take_fresh changes the table,
// it does not just filter its result.
TEST(presentmon_csv, entries_age_out_after_the_window) {
  FrameRateTable table;
  table.add_sample(1, "A.exe", 10.0, 1000.0);
  table.add_sample(2, "B.exe", 10.0, 1000.5);
  // Exactly 2.0 s old: still listed.
  auto records = table.take_fresh(1002.0, 2.0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].process_id, 1);
  // A moment older: removed, and not listed again even for an earlier time.
  records = table.take_fresh(1002.000001, 2.0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].process_id, 2);
  // At 1000.0 the sample of A.exe would have age 0, yet it stays gone. B.exe is listed although
  // its sample, at 1000.5, lies after the listing time: a negative age counts as fresh.
  EXPECT_EQ(table.take_fresh(1000.0, 2.0).size(), 1u);
  EXPECT_EQ(table.size(), 1u);
}

// Listings keep the order in which processes entered the table, not the order of ids or of the
// latest samples. Later tests rely on this when they index into the records.
TEST(presentmon_csv, order_of_first_sight_and_a_returning_process_comes_last) {
  FrameRateTable table;
  table.add_sample(1, "A.exe", 10.0, 0.0);
  table.add_sample(2, "B.exe", 10.0, 1.5);
  table.add_sample(3, "C.exe", 10.0, 1.6);
  table.add_sample(1, "A.exe", 10.0, 0.1);  // new samples do not move an entry
  auto records = table.take_fresh(1.7, 2.0);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].process_id, 1);
  EXPECT_EQ(records[1].process_id, 2);
  EXPECT_EQ(records[2].process_id, 3);
  // The newest sample of A.exe is from 0.1, so it is 2.4 s old and past the 2 s limit. B.exe and
  // C.exe are 1.0 s and 0.9 s old and stay.
  ASSERT_EQ(table.take_fresh(2.5, 2.0).size(), 2u);  // A removed
  // Removal also forgets the old place, so this sample makes a new entry behind B.exe and C.exe.
  table.add_sample(1, "A.exe", 10.0, 2.6);
  records = table.take_fresh(2.7, 2.0);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].process_id, 2);
  EXPECT_EQ(records[1].process_id, 3);
  EXPECT_EQ(records[2].process_id, 1);
}

// Entries are keyed by process id alone. The name is taken when the entry is made, and a different
// name under the same id does not split or rename it.
TEST(presentmon_csv, reused_process_id_keeps_the_first_name) {
  FrameRateTable table;
  table.add_sample(42, "FirstGame.exe", 10.0, 1000.0);
  table.add_sample(42, "SecondGame.exe", 20.0, 1000.1);
  auto records = table.take_fresh(1000.1, 2.0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "FirstGame.exe");
  // Both samples went into one window despite the different names: of 10 and 20 ms the upper one,
  // 20, is the median, so 50 fps.
  EXPECT_EQ(records[0].fps, 50);
  // Once the entry has aged out the id starts afresh.
  ASSERT_TRUE(table.take_fresh(1010.0, 2.0).empty());
  // The listing at 1010.0 emptied the table, so this sample creates the entry and its name is the
  // one kept.
  table.add_sample(42, "SecondGame.exe", 20.0, 1010.0);
  EXPECT_EQ(table.take_fresh(1010.0, 2.0).at(0).name, "SecondGame.exe");
}

// A record carries the time of its sample, not of the listing. The seconds are cut to whole
// milliseconds, not rounded: 1766272000.1239 s ends in 123, where rounding would give 124.
TEST(presentmon_csv, record_time_is_whole_milliseconds_and_total_frames_one) {
  FrameRateTable table;
  table.add_sample(42, "Game.exe", 8.0, 1766272000.1239);
  const auto records = table.take_fresh(1766272000.5, 2.0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].time, 1766272000123);
  EXPECT_EQ(records[0].total_frames, 1);
  EXPECT_EQ(records[0].fps, 125);
}

// ---- which rows count ----------------------------------------------------------------------

TEST(presentmon_csv, exclusion_set_holds_all_75_names_in_order) {
  EXPECT_EQ(BLACKLIST.size(), 75u);
  // The order matters because the names are looked up by std::binary_search below, which needs a
  // sorted range. is_sorted accepts equal neighbours, so adjacent_find checks for duplicates
  // separately.
  EXPECT_TRUE(std::is_sorted(BLACKLIST.begin(), BLACKLIST.end()));
  EXPECT_EQ(std::adjacent_find(BLACKLIST.begin(), BLACKLIST.end()), BLACKLIST.end());
  // The length test comes first, so substr never starts from a wrapped-around position on a name
  // shorter than four characters. A bare ".exe" would not count either.
  const auto with_exe = std::count_if(BLACKLIST.begin(), BLACKLIST.end(), [](std::string_view n) {
    return n.size() > 4 && n.substr(n.size() - 4) == ".exe";
  });
  EXPECT_EQ(with_exe, 60);
  for (const auto name : BLACKLIST) {
    // Applications are lower-cased before the comparison, so an entry with a capital letter could
    // never match.
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    EXPECT_TRUE(is_excluded_application(name)) << name;
  }
  for (const auto name : {"<unknown>", "zelvaroserver.exe", "presentmon.exe", "dwm.exe",
                          "windowsinternal.composableshell.experiences.textinput.inputapp.exe"}) {
    EXPECT_TRUE(std::binary_search(BLACKLIST.begin(), BLACKLIST.end(), std::string_view(name)));
  }
}

// The whole name must match: no prefix, no trimming of the trailing space in "steam.exe ", and no
// ".exe" added or taken off. Names listed both with and without the extension match in both forms
// only for that reason.
TEST(presentmon_csv, exclusion_is_an_exact_lower_cased_match) {
  struct Case {
    std::string_view application;
    bool excluded;
  };
  const Case cases[] = {
      {"Steam.exe", true},
      {"steam", true},
      {"STEAM", true},
      {"Steam Game.exe", false},
      {"steam.exe ", false},
      {"steam.EXE", true},
      {"DWM", true},
      {"dwm.exe.bak", false},
      {"ZelvaroServer.exe", true},
      {"Nvidia App", true},
      {"Cyberpunk2077.exe", false},
      {"WINDOWSINTERNAL.COMPOSABLESHELL.EXPERIENCES.TEXTINPUT.INPUTAPP.EXE", true},
      {"windowsinternal.composableshell.experiences.textinput.inputapp.exe2", false},
      // The Kelvin sign (UTF-8 here) lower-cases to k. Windows reads the bytes in the ANSI code
      // page instead, where they are three other letters.
      {"Loc\xE2\x84\xAA" "app.exe", platform::CONSOLE_TEXT_IS_UTF8},
      {"Stéam.exe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_excluded_application(c.application), c.excluded) << c.application;
    // The same name is also sent through the parser as an otherwise valid row, which proves that
    // the rows are really filtered by this check. An excluded row must leave no entry at all.
    const auto records = ingest_all(std::string(HEADER) + row(c.application, "7", "10", "10"));
    EXPECT_EQ(records.empty(), c.excluded) << c.application;
  }
}

// A row gives a sample only with an Application, a whole non-zero process id and a positive frame
// time. Display change is used when it is positive, otherwise presents. Both must be readable
// numbers, though: NA in either one drops the row even if the other is good. A negative id such as
// -42 is accepted.
TEST(presentmon_csv, rows_that_do_not_count) {
  struct Case {
    std::string line;
    int fps;  // 0: the row is skipped
  };
  const Case cases[] = {
      {row("Game.exe", "42", "16.7", "0"), 59},       // display change 0: presents used
      {row("Game.exe", "42", "10", "-1"), 100},       // not positive: presents used
      {row("Game.exe", "42", "16.7", "8.0"), 125},    // display change preferred
      {row("Game.exe", "42", "10", "NA"), 0},         // NA skips the whole row
      {row("Game.exe", "42", "NA", "10"), 0},
      {row("Game.exe", "42", "0", "0"), 0},           // no positive frame time
      {row("Game.exe", "42", "-5", "0"), 0},
      {row("Game.exe", "0", "10", "10"), 0},          // process id 0
      {row("Game.exe", "abc", "10", "10"), 0},
      {row("Game.exe", "42.0", "10", "10"), 0},       // a whole number only
      {row("Game.exe", "", "10", "10"), 0},
      {row("", "42", "10", "10"), 0},                 // no Application
      {row("Game.exe", " +42 ", " 1e1 ", "0"), 100},  // white space, sign, exponent
      {row("Game.exe", "-42", "10", "10"), 100},
      {row("Game.exe", "42", "+-10", "0"), 0},
      {"Game.exe,42,0x1,DXGI,0,0,1,Hardware: Independent Flip,10\n", 0},  // ends before a column
      {"Game.exe,42,0x1,DXGI,0,0,1,Hardware: Independent Flip,10,20\n", 50},  // later ones may go
      {"Game.exe,42,0x1,DXGI,0,0,1,Hardware: Independent Flip,10,20,0.1,extra,fields\n", 50},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, so a skipped row shows as an empty listing and cannot hide
    // behind an earlier entry.
    const auto records = ingest_all(std::string(HEADER) + c.line);
    if (c.fps == 0) {
      EXPECT_TRUE(records.empty()) << c.line;
    } else {
      ASSERT_EQ(records.size(), 1u) << c.line;
      EXPECT_EQ(records[0].fps, c.fps) << c.line;
    }
  }
}

// The header decides which field is which. A missing frame-time column leaves the other one to be
// used alone, while a missing id or name column makes the rows unusable.
TEST(presentmon_csv, columns_missing_from_the_header) {
  struct Case {
    std::string_view csv;
    int fps;  // 0: nothing listed
  };
  const Case cases[] = {
      // No display-change column: every frame time comes from msBetweenPresents.
      {"Application,ProcessID,msBetweenPresents\nGame.exe,42,20\n", 50},
      // No presents column: display change alone, and 0 there means no sample.
      {"ProcessID,Application,msBetweenDisplayChange\n42,Game.exe,25\n", 40},
      {"ProcessID,Application,msBetweenDisplayChange\n42,Game.exe,0\n", 0},
      // No ProcessID or no Application column: every row skipped.
      {"Application,msBetweenPresents,msBetweenDisplayChange\nGame.exe,10,10\n", 0},
      {"ProcessID,msBetweenPresents,msBetweenDisplayChange\n42,10,10\n", 0},
      // Columns in any order, matched by position from the header.
      {"msBetweenDisplayChange,Junk,msBetweenPresents,ProcessID,Application\n8,x,9,42,Game.exe\n", 125},
  };
  for (const auto& c : cases) {
    // In the reordered case the fields 8 and 9 are display change and presents, so 1000 / 8 = 125
    // is listed. Reading by a fixed position would give another number or no row.
    const auto records = ingest_all(c.csv);
    if (c.fps == 0) {
      EXPECT_TRUE(records.empty()) << c.csv;
    } else {
      ASSERT_EQ(records.size(), 1u) << c.csv;
      EXPECT_EQ(records[0].fps, c.fps) << c.csv;
    }
  }
}

// A quote opens a quoted value only at the start of a field. Inside, commas and line ends belong
// to the value, a doubled quote stands for one, and CR LF is stored as LF. Text after the closing
// quote is appended.
TEST(presentmon_csv, quoted_fields) {
  struct Case {
    std::string_view field;  // as written in the CSV
    std::string_view name;
  };
  const Case cases[] = {
      {"\"Game, The Sequel.exe\"", "Game, The Sequel.exe"},
      {"\"Say \"\"Hi\"\".exe\"", "Say \"Hi\".exe"},
      {"\"Plain.exe\"", "Plain.exe"},
      {"\"Two\nLines.exe\"", "Two\nLines.exe"},
      {"\"Two\r\nLines.exe\"", "Two\nLines.exe"},
      {"\"Quoted\"Tail.exe", "QuotedTail.exe"},
      {"Mid\"Quote.exe", "Mid\"Quote.exe"},  // a quote inside an unquoted value is kept
  };
  for (const auto& c : cases) {
    // The address, the present mode and the presents value are quoted too. The comma-free quoted
    // number must still parse, as an unreadable one would drop the row and fail the size check
    // below.
    const auto records = ingest_all(std::string(HEADER) + std::string(c.field) +
                                    ",42,\"0x1\",DXGI,0,0,1,\"Hardware: Independent Flip\",\"10\",10,0.1\n");
    ASSERT_EQ(records.size(), 1u) << c.field;
    EXPECT_EQ(records[0].name, c.name);
  }
}

// However the output is cut into chunks and whichever line end it uses, the same table must
// result. The reader therefore has to carry a partial field, an open quote or a CR awaiting its LF
// from one ingest call to the next.
TEST(presentmon_csv, line_ends_and_rows_split_across_chunks) {
  // The sample holds an empty line, a quoted name with a comma, and a row whose display change of
  // 0 falls back to presents, so cuts land inside each of these forms.
  const std::string lf = std::string(HEADER) + row("A.exe", "1", "10", "10") + "\n" +
                         row("\"B, Inc.exe\"", "2", "20", "0") + row("C.exe", "3", "25", "25");
  auto with_line_end = [&](std::string_view end) {
    std::string out;
    for (const char c : lf) {
      if (c == '\n') {
        out += end;
      } else {
        out += c;
      }
    }
    return out;
  };
  const auto expected = ingest_all(lf);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[1].name, "B, Inc.exe");
  for (const std::string_view end : {"\n", "\r\n", "\r"}) {
    const std::string text = with_line_end(end);
    // Runs up to and including text.size(), so an empty first chunk and an empty second chunk are
    // tried as well. With CR LF, one of the cuts falls between the two characters.
    for (std::size_t split = 0; split <= text.size(); ++split) {
      FrameRateTable table;
      PresentMonCsv reader(table);
      reader.ingest(std::string_view(text).substr(0, split), 1000.0);
      reader.ingest(std::string_view(text).substr(split), 1000.0);
      reader.finish(1000.0);
      const auto records = table.take_fresh(1000.0, 2.0);
      ASSERT_EQ(records.size(), expected.size()) << "split at " << split;
      for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].process_id, expected[i].process_id);
        EXPECT_EQ(records[i].name, expected[i].name);
        EXPECT_EQ(records[i].fps, expected[i].fps);
      }
    }
  }
  // The last row needs no line end once the output has ended.
  auto text = lf;
  // Takes off the final LF, which leaves the row for C.exe complete but unended.
  text.pop_back();
  FrameRateTable table;
  PresentMonCsv reader(table);
  reader.ingest(text, 1000.0);
  // The unended row must not count yet: more digits could still follow in the next chunk and
  // change its value.
  EXPECT_EQ(table.size(), 2u);
  reader.finish(1000.0);
  EXPECT_EQ(table.size(), 3u);
}

// Empty lines may come before the header as well as between rows, and the first line with content
// is still taken as the header.
TEST(presentmon_csv, empty_lines_are_skipped_and_a_stop_ends_reading) {
  EXPECT_EQ(ingest_all("\n\r\n" + std::string(HEADER) + "\n\n" + row("A.exe", "1", "10", "10")).size(), 1u);

  FrameRateTable table;
  PresentMonCsv reader(table);
  std::atomic<bool> keep_going{true};
  EXPECT_TRUE(reader.ingest(std::string(HEADER) + row("A.exe", "1", "10", "10"), 1.0, &keep_going));
  keep_going = false;
  // ingest returns false when the flag is down, and the row in this chunk does not reach the
  // table. Rows read before the stop stay there.
  EXPECT_FALSE(reader.ingest(row("B.exe", "2", "10", "10"), 1.0, &keep_going));
  EXPECT_EQ(table.size(), 1u);
}

// UTF-8 (Linux): bytes that are no UTF-8 become U+FFFD. Windows: PresentMon writes the ANSI
// code page, in which every one of these bytes is a letter (code page 1252 here: y with
// diaeresis, a with circumflex, the low single quotation mark).
TEST(presentmon_csv, undecodable_name_bytes_become_replacement_characters) {
  // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
  // and the letter e is one. The bytes E2 82 begin a three-byte sequence that the dot breaks off,
  // which gives one replacement character for the two bytes.
  const auto records = ingest_all(std::string(HEADER) + row("Gam\xFF" "e\xE2\x82.exe", "42", "10", "10"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, platform::CONSOLE_TEXT_IS_UTF8 ? "Gam\xEF\xBF\xBD" "e\xEF\xBF\xBD.exe"
                                                            : "Gam\xC3\xBF" "e\xC3\xA2\xE2\x80\x9A.exe");
}

// White space around the number and a single leading plus are accepted, and the rest must be used
// up to its end. "1.0" is therefore no whole number, "0x10" fails at the x, and a value beyond 64
// bits gives nullopt, not a clamped number.
TEST(presentmon_csv, number_forms) {
  struct Whole {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  const Whole wholes[] = {{"42", 42}, {" 42\t", 42}, {"+7", 7}, {"-7", -7}, {"007", 7},
                          {"", std::nullopt}, {"NA", std::nullopt}, {"4 2", std::nullopt},
                          {"1.0", std::nullopt}, {"0x10", std::nullopt}, {"+", std::nullopt},
                          {"99999999999999999999", std::nullopt}};
  for (const auto& c : wholes) EXPECT_EQ(parse_whole_number(c.text), c.value) << c.text;
  struct Real {
    std::string_view text;
    std::optional<double> value;
  };
  const Real reals[] = {{"16.7", 16.7}, {" 8 ", 8.0}, {"+1.5e1", 15.0}, {"-0.5", -0.5},
                        {".5", 0.5}, {"5.", 5.0}, {"NA", std::nullopt}, {"", std::nullopt},
                        {"1,5", std::nullopt}, {"1e", std::nullopt}, {"++1", std::nullopt}};
  for (const auto& c : reals) EXPECT_EQ(parse_real_number(c.text), c.value) << c.text;
}

TEST(presentmon_csv, utf8_replacement) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
      {"a\x80z", "a\xEF\xBF\xBDz"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  // A valid start that is cut short is replaced as one unit. Where the second byte can never
  // follow the first, as in C0 AF or ED A0 80, each byte is replaced on its own.
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.in), c.out);
}

// ---- the reader with a child ---------------------------------------------------------------

// On Windows a missing PresentMon.exe is said once, however often the listing looks for it; on
// other systems, where PresentMon never exists, nothing is said.
TEST(presentmon_reader, missing_executable_gives_empty_lists_and_at_most_one_message) {
  // Declared before the reader, so the folder is removed only after the reader has been destroyed.
  // It stays empty, which makes the lookup of the executable fail.
  TempFolder folder;
  PresentMonReader reader("PresentMon.exe", folder.path);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(reader.get_latest_processes().empty());
  const std::string out = testing::internal::GetCapturedStdout();
#ifdef _WIN32
  // Five listings but one line: the exact comparison fails if the message is repeated.
  EXPECT_EQ(out, "PresentMon executable not found at " + (folder.path / "PresentMon.exe").string() + "\n");
#else
  EXPECT_EQ(out, "");
#endif
  EXPECT_FALSE(reader.running());
}


// ---- the reader with fake children ---------------------------------------------------------

// Hands out canned output, then the end of output (or a failure).
class FakeChild : public platform::ChildProcess {
 public:
  // With fail_at_end set, the read after the last chunk throws in place of reporting the end of
  // output.
  FakeChild(std::vector<std::string> chunks, bool fail_at_end)
      : chunks_(std::move(chunks)), fail_at_end_(fail_at_end) {}
  // Each call hands out one whole chunk, so a chunk must fit the buffer passed in. Returning 0
  // means the end of output, so an empty chunk in the middle would look like the end.
  std::size_t read(std::span<char> buffer) override {
    if (next_ < chunks_.size()) {
      const auto& c = chunks_[next_++];
      std::copy(c.begin(), c.end(), buffer.begin());
      return c.size();
    }
    if (fail_at_end_) throw std::system_error(EIO, std::generic_category(), "read(child stdout)");
    return 0;
  }
  // Never waits and never returns nullopt: canned output is ready at once, so the time limit does
  // not matter.
  std::optional<std::size_t> read_for(std::span<char> buffer, std::chrono::milliseconds) override {
    return read(buffer);
  }
  void terminate() noexcept override {}
  // There is no process behind this, so it has always exited already, with status 0.
  std::optional<int> wait_for(std::chrono::milliseconds) noexcept override { return 0; }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  bool fail_at_end_;
};

// A presentmon_path that exists, so that the launcher is reached.
struct FakeFolder : TempFolder {
  // The base has created the folder by the time this runs. The file is empty, as it only has to
  // exist; the launcher given to the reader never executes it.
  FakeFolder() { std::ofstream(path / "PresentMon.exe") << ""; }
};

// One entry for each launch: the path of the executable first, then its arguments. The test and
// the launcher share it through a shared_ptr, so it lives as long as the reader holds the
// launcher.
struct LaunchLog {
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;
};

// A launcher that throws leaves no child behind, and the next listing tries again at once. The
// clock stands still at 1000.0, so the second attempt is not owed to time passing.
TEST(presentmon_reader, launch_failure_is_reported_and_tried_again) {
  FakeFolder folder;
  auto log = std::make_shared<LaunchLog>();
  PresentMonReader reader("PresentMon.exe", folder.path, [] { return 1000.0; },
                          [log](const fs::path& path, const std::vector<std::string>& args)
                              -> std::unique_ptr<platform::ChildProcess> {
                            std::lock_guard lock(log->mutex);
                            log->calls.push_back(args);
                            log->calls.back().insert(log->calls.back().begin(), path.string());
                            throw std::system_error(EACCES, std::generic_category(), "execv(PresentMon.exe)");
                          });
  testing::internal::CaptureStdout();
  EXPECT_TRUE(reader.get_latest_processes().empty());
  EXPECT_TRUE(reader.get_latest_processes().empty());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line = "Failed to start PresentMon: execv(PresentMon.exe): Permission denied\n";
  // One message for each attempt, unlike the missing executable, which is reported once.
  EXPECT_EQ(out, line + line);
  ASSERT_EQ(log->calls.size(), 2u);
  const std::vector<std::string> expected = {(folder.path / "PresentMon.exe").string(), "--output_stdout",
                                             "--no_console_stats", "--v1_metrics"};
  EXPECT_EQ(log->calls[0], expected);
  EXPECT_FALSE(reader.running());
}

// A read error after the header ends reading for good: the samples already taken are listed until
// they age out, and no new child is launched.
TEST(presentmon_reader, read_failure_ends_the_loop_without_restart) {
  FakeFolder folder;
  auto starts = std::make_shared<std::atomic<int>>(0);
  // Held by shared_ptr and atomic because the clock function is kept by the reader, whose thread
  // may ask for the time while the test changes it.
  auto now = std::make_shared<std::atomic<double>>(1000.0);
  testing::internal::CaptureStdout();
  {
    // The inner block destroys the reader before the captured output is compared.
    PresentMonReader reader("PresentMon.exe", folder.path, [now] { return now->load(); },
                            [starts](const fs::path&, const std::vector<std::string>&) {
                              ++*starts;
                              return std::make_unique<FakeChild>(
                                  std::vector<std::string>{std::string(HEADER), row("Game_x64.exe", "5", "10", "10")},
                                  true);
                            });
    // The child is read on another thread, so the first listings may still be empty.
    auto records = poll_until(reader, 2.0, [](const auto& r) { return !r.empty(); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "Game");
    EXPECT_EQ(records[0].executable, "Game_x64.exe");  // the name as PresentMon reported it
    EXPECT_EQ(records[0].time, 1000000);
    *now = 1003.0;
    // At 1003.0 the sample is 3 s old and drops out. Listing twice gives the reader a chance to
    // launch again, which the count below rules out.
    EXPECT_TRUE(reader.get_latest_processes().empty());
    EXPECT_TRUE(reader.get_latest_processes().empty());
    EXPECT_EQ(*starts, 1);
  }  // the reader waits for its thread here, so its message is written by now
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "PresentMon read loop error: read(child stdout): Input/output error\n");
}

// Output that ends after its header is normally final. stop() clears that state, so the next
// listing may launch again.
TEST(presentmon_reader, stop_forgets_the_child_and_the_next_listing_starts_another) {
  FakeFolder folder;
  auto starts = std::make_shared<std::atomic<int>>(0);
  PresentMonReader reader("PresentMon.exe", folder.path, [] { return 1000.0; },
                          [starts](const fs::path&, const std::vector<std::string>&) {
                            // Each launch gets its own number as process id and name, so rows of
                            // the first and second child can be told apart.
                            const int n = ++*starts;
                            return std::make_unique<FakeChild>(
                                std::vector<std::string>{std::string(HEADER) +
                                                         row("Game" + std::to_string(n) + ".exe",
                                                             std::to_string(n), "10", "10")},
                                false);
                          });
  auto records = poll_until(reader, 2.0, [](const auto& r) { return !r.empty(); });
  ASSERT_EQ(records.size(), 1u);
  reader.stop();
  // No child is left at this point; the next listing is what launches the second one.
  EXPECT_FALSE(reader.running());
  // The table survives the stop; the new child's process joins it.
  records = poll_until(reader, 2.0, [](const auto& r) { return r.size() == 2; });
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "Game 1");
  EXPECT_EQ(records[1].name, "Game 2");
  EXPECT_EQ(records[1].executable, "Game2.exe");
  EXPECT_EQ(*starts, 2);
}

}  // namespace
}  // namespace zs

// ---- starts held back: quick exits and denials ----------------------------------------------

namespace zs {
namespace {

// Two separate limits: at most four starts within 60 s, and a 60 s hold after a denial. may_start
// is true only when neither stands in the way.
TEST(presentmon_start_gate, budget_per_minute_and_the_hold_after_a_denial) {
  using Gate = PresentMonStartGate;
  static_assert(Gate::STARTS_PER_MINUTE == 4 && Gate::WINDOW_SECONDS == 60.0 && Gate::DENIED_WAIT_SECONDS == 60.0);
  enum Op { start, deny, retry, ask };
  struct Step {
    Op op;
    double t;
    bool may = false;  // for ask: may_start(t)
  };
  // Starts at 0, 10, 20 and 30 use up the budget until the one at 0 is over 60 s old. The denial
  // at 71 holds until 131, where exactly 60 s is enough. retry_now lifts the second hold at 140,
  // but the budget still applies: four starts at 140 close the gate again.
  const std::vector<Step> steps = {
      {ask, 0, true},    {start, 0},       {start, 10},      {start, 20},     {ask, 30, true},
      {start, 30},       {ask, 30, false}, {ask, 59.9, false}, {ask, 60.5, true},  // the first left the window
      {start, 61},       {ask, 61, false}, {ask, 70.5, true},
      {deny, 71},        {ask, 71, false}, {ask, 130.9, false}, {ask, 131, true},
      {start, 131},      {deny, 131},      {ask, 140, false},   {retry, 140},       {ask, 140, true},
      {start, 140},      {start, 140},     {start, 140},        {start, 140},       {ask, 140, false},
  };
  Gate gate;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    switch (s.op) {
      case start: gate.started(s.t); break;
      case deny: gate.denied(s.t); break;
      case retry: gate.retry_now(); break;
      case ask: EXPECT_EQ(gate.may_start(s.t), s.may) << "step " << i << " at " << s.t; break;
    }
  }
}

// The two words must be next to each other with exactly one space between them; upper and lower
// case do not matter, nor does the text around them.
TEST(presentmon_start_gate, access_denied_in_any_case) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"Error: Access denied.", true}, {"ACCESS DENIED", true},  {"error: failed to start trace session (access denied)", true},
      {"access  denied", false},       {"accessdenied", false},  {"", false},
      {"denied access", false},        {"Access Denie", false}};
  for (const auto& [text, denied] : cases) EXPECT_EQ(says_access_denied(text), denied) << text;
}

// Hands out canned output, then the end of output, and a chosen exit status.
class EndingChild : public platform::ChildProcess {
 public:
  // The status is what wait_for reports, and the tests expect to find it in the board's detail, as
  // in "(exit 5)".
  EndingChild(std::vector<std::string> chunks, int status) : chunks_(std::move(chunks)), status_(status) {}
  std::size_t read(std::span<char> buffer) override {
    if (next_ >= chunks_.size()) return 0;
    const auto& c = chunks_[next_++];
    std::copy(c.begin(), c.end(), buffer.begin());
    return c.size();
  }
  std::optional<std::size_t> read_for(std::span<char> buffer, std::chrono::milliseconds) override {
    return read(buffer);
  }
  void terminate() noexcept override {}
  std::optional<int> wait_for(std::chrono::milliseconds) noexcept override { return status_; }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  int status_;
};

// A reader wired to a settable clock, a counted launcher and a status board. Each launch gets its
// own copy of the chunks, so every child replays the same output. The lambdas hold this, so a Rig
// must stay where it was built.
struct Rig {
  explicit Rig(std::vector<std::string> chunks, int status = 5)
      : reader("PresentMon.exe", folder.path, [this] { return now.load(); },
               [this, chunks, status](const fs::path&, const std::vector<std::string>&)
                   -> std::unique_ptr<platform::ChildProcess> {
                 ++starts;
                 return std::make_unique<EndingChild>(chunks, status);
               }) {
    reader.report_to(&board);
  }
  SourceStatus presentmon() const {
    for (const auto& s : board.list())
      if (s.name == "presentmon") return s;
    // A board without such an entry gives a default status, whose detail then does not match what
    // the caller waits for.
    return {};
  }
  // Lists until the board's detail for "presentmon" is `detail` (at most ~10 s).
  bool list_until(std::string_view detail) {
    for (int i = 0; i < 500; ++i) {
      // Listing is also what launches a child, so this loop can raise the start count while it
      // waits for the detail.
      reader.get_latest_processes();
      if (presentmon().detail == detail) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Lists until `n` starts were made (at most ~10 s).
  bool list_until_starts(int n) {
    for (int i = 0; i < 500 && starts < n; ++i) {
      reader.get_latest_processes();
      std::this_thread::sleep_for(5ms);
    }
    // Compares for equality, so one start too many fails just as one too few does.
    return starts == n;
  }

  // The order of these members matters. The reader comes last, so its constructor finds the folder
  // and the clock ready, and it is destroyed first, before the board and the counters that its
  // thread and launcher use.
  FakeFolder folder;
  std::atomic<double> now{1000.0};
  std::atomic<int> starts{0};
  SourceBoard board{[] { return std::int64_t{1000}; }};
  PresentMonReader reader;
};

// A denial at 1000 holds starts until 1060. The budget of four a minute would have allowed more,
// so the single start up to 1059 comes from the hold alone.
TEST(presentmon_reader, a_denial_holds_starts_back_a_minute_or_until_asked) {
  testing::internal::CaptureStdout();
  // The phrase is cut between two chunks and written with capitals, so it is found only if text is
  // kept across reads and case is ignored.
  Rig rig({"Error: Access ", "Denied. Run as administrator or join Performance Log Users.\r\n"});
  ASSERT_TRUE(rig.list_until("access denied (exit 5)"));
  EXPECT_EQ(rig.presentmon().state, SourceState::needs_permission);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(rig.reader.get_latest_processes().empty());
  rig.now = 1059.0;
  for (int i = 0; i < 100; ++i) rig.reader.get_latest_processes();
  EXPECT_EQ(rig.starts, 1);
  rig.now = 1061.0;
  ASSERT_TRUE(rig.list_until_starts(2));
  rig.reader.retry_now();
  ASSERT_TRUE(rig.list_until_starts(3));  // at once, in the same minute
  for (int i = 0; i < 50; ++i) rig.reader.get_latest_processes();
  // Only the starts at 1061 are inside the minute, two of the four allowed, so it is again the
  // hold that stops a fourth.
  EXPECT_EQ(rig.starts, 3);
  EXPECT_FALSE(rig.reader.running());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("PresentMon: access denied (exit 5); trying again in a minute\n"), std::string::npos) << out;
}

// A child that ends before its header may be launched again, but only within the budget. If its
// text says access denied, the longer hold applies from the first start on.
TEST(presentmon_reader, quick_exits_without_a_header_take_a_bounded_number_of_starts_a_minute) {
  struct Case {
    std::vector<std::string> chunks;
    SourceState state;
    std::string detail;
  };
  // The last case puts 20000 bytes without a line end before the phrase, so the search has to work
  // behind a very long stretch of other text.
  const std::vector<Case> cases = {
      {{}, SourceState::failed, "ended before any output (exit 5)"},
      {{"error: too many trace sessions\n"}, SourceState::failed, "ended before any output (exit 5)"},
      {{"x\n", std::string(20000, 'y'), "... access denied\n"}, SourceState::needs_permission, "access denied (exit 5)"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    Rig rig(c.chunks);
    ASSERT_TRUE(rig.list_until(c.detail)) << c.detail;
    EXPECT_EQ(rig.presentmon().state, c.state);
    if (c.state == SourceState::failed) {
      // The wait for the detail may have used some of the budget already; the count continues from
      // there up to exactly four.
      ASSERT_TRUE(rig.list_until_starts(PresentMonStartGate::STARTS_PER_MINUTE));
      for (int i = 0; i < 100; ++i) rig.reader.get_latest_processes();
      EXPECT_EQ(rig.starts, PresentMonStartGate::STARTS_PER_MINUTE);
      // The starts were all made at 1000, so 60.5 s later they have left the window and a fifth is
      // allowed.
      rig.now = 1060.5;
      ASSERT_TRUE(rig.list_until_starts(PresentMonStartGate::STARTS_PER_MINUTE + 1));
    } else {
      for (int i = 0; i < 100; ++i) rig.reader.get_latest_processes();
      EXPECT_EQ(rig.starts, 1);
    }
    testing::internal::GetCapturedStdout();
  }
}

// The header line marks where PresentMon's own messages stop. Before it, text is skipped and
// searched for a denial; after it, lines are rows, and an end of output is not followed by a new
// start.
TEST(presentmon_reader, messages_before_the_header_are_skipped_and_a_later_end_is_final) {
  testing::internal::CaptureStdout();
  // "access denied" in a row after the header is a game's name, not a denial.
  Rig rig({"warning: using --v1_metrics\r\n", std::string(HEADER).substr(0, 30),
           std::string(HEADER).substr(30) + row("Game.exe", "7", "10", "10") +
               row("access denied.exe", "8", "10", "10")});
  std::vector<ProcessRecord> records;
  // Waits for both rows, so the row named like a denial has been read before the state is checked.
  for (int i = 0; i < 500 && records.size() < 2; ++i) {
    records = rig.reader.get_latest_processes();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].executable, "Game.exe");
  ASSERT_TRUE(rig.list_until("output ended"));
  EXPECT_EQ(rig.presentmon().state, SourceState::failed);
  for (int i = 0; i < 100; ++i) rig.reader.get_latest_processes();
  EXPECT_EQ(rig.starts, 1);  // ended after its header: not started again
  testing::internal::GetCapturedStdout();
}

// The reader tells the board why it has no child. A missing executable is absent, while a launch
// that fails is failed, even when the system's reason is a refused permission.
TEST(presentmon_reader, board_says_what_happened_at_start) {
  testing::internal::CaptureStdout();
  {
    TempFolder empty;
    SourceBoard board([] { return std::int64_t{1}; });
    PresentMonReader reader("PresentMon.exe", empty.path);
    reader.report_to(&board);
    reader.get_latest_processes();
    // The entry is picked by its position, and the name check below guards that choice; the second
    // block uses the same position.
    const auto s = board.list()[2];
    ASSERT_EQ(s.name, "presentmon");
    EXPECT_EQ(s.state, SourceState::absent);
    EXPECT_EQ(s.detail, "PresentMon.exe not found at " + (empty.path / "PresentMon.exe").string());
  }
  {
    FakeFolder folder;
    SourceBoard board([] { return std::int64_t{1}; });
    PresentMonReader reader("PresentMon.exe", folder.path, [] { return 1000.0; },
                            [](const fs::path&, const std::vector<std::string>&) -> std::unique_ptr<platform::ChildProcess> {
                              throw std::system_error(EACCES, std::generic_category(), "execv(PresentMon.exe)");
                            });
    reader.report_to(&board);
    reader.get_latest_processes();
    EXPECT_EQ(board.list()[2].state, SourceState::failed);
    EXPECT_EQ(board.list()[2].detail, "cannot start: execv(PresentMon.exe): Permission denied");
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace zs
