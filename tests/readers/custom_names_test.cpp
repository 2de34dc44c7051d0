/*
 * Drives the custom names store against a real file in a folder of each test's own and compares
 * the exact bytes on disk with what the lookup table answers. The direct tests follow one path: a
 * key is lower-cased, merged into the members read from the file, written through a temporary
 * file, and put in the table once the write has succeeded. Later tests put an asynchronous saver
 * in front of that path, with writes on worker threads and answers on an event loop that the test
 * thread runs. File writer, clock and delayed start can be replaced, so failures and timing are
 * provoked without waiting for them.
 */
#include "readers/custom_names.hpp"

#include "json/indented_ascii.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include "readers/custom_names_fixture.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>


namespace zs {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk, since the tests compare whole files byte for
// byte. A file that cannot be opened reads as an empty string, so a test that cares about
// existence has to check it separately.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts bytes in place directly, without the store's temporary file or its checks. That is how the
// tests stage hand edits, broken content and cut-off files. Earlier content is truncated away.
void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using test::custom_names;

TEST(game_name_table, builtin_entries) {
  EXPECT_EQ(BUILTIN_GAME_NAMES.size(), 41u);
  const GameNameTable table;
  // The table is keyed, so a repeated key in the list would collapse and give fewer entries than
  // the 41 of the array.
  EXPECT_EQ(table.size(), 41u);  // no key twice
  std::multiset<std::string_view> names;
  for (const auto& entry : BUILTIN_GAME_NAMES) {
    EXPECT_EQ(table.find(entry.key), std::string(entry.name));
    names.insert(entry.name);
  }
  // Only the three Baldur's Gate keys share a display name.
  EXPECT_EQ(names.count("Baldur's Gate 3"), 3u);
  // 41 entries with one name used three times leave 41 - 2 = 39 distinct names. Any other shared
  // name would lower this number, so adding a game means updating the counts here and in the tests
  // that expect 41 or 42 entries.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 39u);
  EXPECT_EQ(BUILTIN_GAME_NAMES.front().key, "shproo");
  EXPECT_EQ(BUILTIN_GAME_NAMES.back().name, "Final Fantasy VII Remake");
  EXPECT_EQ(table.find("fortniteclient-win64-shipping"), "Fortnite");
  EXPECT_EQ(table.find("league of legends"), "League of Legends");
  EXPECT_EQ(table.find("cs2.exe"), std::nullopt);  // whole-key matches only
  EXPECT_EQ(table.find("CS2"), std::nullopt);
}

// The only use of the shared table here. The other tests pass a table of their own, so names they
// save cannot leak into this one or depend on the order in which tests run.
TEST(game_name_table, process_wide_table_starts_with_builtins) {
  EXPECT_EQ(GAME_NAME_MAPPING.find("bg3_dx11"), "Baldur's Gate 3");
}

TEST_F(custom_names, missing_file_gives_no_names_and_first_save_creates_it) {
  // A missing file loads as an empty object, not as nullopt. Nullopt is kept for a file whose JSON
  // is valid but is not an object, and that case makes a save fail.
  EXPECT_EQ(load_custom_names(file_), Json::object());
  load_game_name_mapping(table_, file_);
  EXPECT_EQ(table_.size(), 41u);

  EXPECT_TRUE(save_custom_name("MyGame.EXE", "My Game", table_, file_));
  // Pins the layout: four spaces of indent, a lower-cased key, the name as typed, and no line end
  // after the closing brace. The byte counts in the size tests further down rest on this layout.
  EXPECT_EQ(read_bytes(file_), "{\n    \"mygame.exe\": \"My Game\"\n}");
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_FALSE(fs::exists(bak()));
  // ".exe" stays in the key, so a lookup by executable stem does not find it.
  EXPECT_EQ(table_.find("mygame.exe"), "My Game");
  EXPECT_EQ(table_.find("mygame"), std::nullopt);
  EXPECT_EQ(table_.size(), 42u);
}

// A crash between writing the temporary file and renaming it leaves the file behind: the next
// save still goes through, and only the new content ends up in the file.
TEST_F(custom_names, stale_temporary_file_does_not_block_saving) {
  ASSERT_TRUE(save_custom_name("cs2", "Old", table_, file_));
  // The leftover is cut inside a string, so it could not be parsed. The save below must overwrite
  // it or go round it and must never read it back as content.
  write_bytes(tmp(), "{\n    \"cs2\": \"cut off by a cra");
  EXPECT_TRUE(save_custom_name("cs2", "New", table_, file_));
  EXPECT_EQ(read_bytes(file_), "{\n    \"cs2\": \"New\"\n}");
  EXPECT_EQ(table_.find("cs2"), "New");
  // Nothing else is left beside the file (the stale file itself stays on Windows).
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_TRUE(entry.path() == file_ || entry.path() == tmp()) << entry.path().string();
  }
}

TEST_F(custom_names, file_layout_is_ascii_with_u_escapes) {
  // Pokémon.EXE / "Pokémon 🎮", ÉLDEN RING / "エルデン": keys lower-cased in full Unicode.
  ASSERT_TRUE(save_custom_name("Pok\xC3\xA9mon.EXE", "Pok\xC3\xA9mon \xF0\x9F\x8E\xAE", table_, file_));
  ASSERT_TRUE(save_custom_name("\xC3\x89LDEN RING", "\xE3\x82\xA8\xE3\x83\xAB\xE3\x83\x87\xE3\x83\xB3",
                               table_, file_));
  ASSERT_TRUE(save_custom_name("quote\"d", "back\\slash\ttab", table_, file_));
  EXPECT_EQ(read_bytes(file_),
            "{\n"
            "    \"pok\\u00e9mon.exe\": \"Pok\\u00e9mon \\ud83c\\udfae\",\n"
            "    \"\\u00e9lden ring\": \"\\u30a8\\u30eb\\u30c7\\u30f3\",\n"
            "    \"quote\\\"d\": \"back\\\\slash\\ttab\"\n"
            "}");
  const auto loaded = load_custom_names(file_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->at("pok\xC3\xA9mon.exe"), "Pok\xC3\xA9mon \xF0\x9F\x8E\xAE");
  EXPECT_EQ(loaded->at("\xC3\xA9lden ring"), "\xE3\x82\xA8\xE3\x83\xAB\xE3\x83\x87\xE3\x83\xB3");

  // A second, fresh table stands in for a restart of the program: whatever it finds can only have
  // come from the file, not from the saves made above.
  GameNameTable restarted;
  load_game_name_mapping(restarted, file_);
  EXPECT_EQ(restarted.find("pok\xC3\xA9mon.exe"), "Pok\xC3\xA9mon \xF0\x9F\x8E\xAE");
  EXPECT_EQ(restarted.find("quote\"d"), "back\\slash\ttab");
}

TEST_F(custom_names, update_keeps_member_order) {
  // A hand-written file in another layout: its order is kept, its layout is not.
  write_bytes(file_, R"({"b": "B", "a":"A",   "c": "C"})");
  // "A" is lower-cased to the existing key "a", so its value changes in second place and no member
  // is added. "d" is unknown and goes to the end. The resulting order is b, a, c, d.
  ASSERT_TRUE(save_custom_name("A", "A2", table_, file_));
  ASSERT_TRUE(save_custom_name("d", "D", table_, file_));
  ASSERT_TRUE(save_custom_name("b", "B2", table_, file_));
  EXPECT_EQ(read_bytes(file_),
            "{\n    \"b\": \"B2\",\n    \"a\": \"A2\",\n    \"c\": \"C\",\n    \"d\": \"D\"\n}");
}

TEST_F(custom_names, duplicate_key_keeps_first_place_and_last_value) {
  write_bytes(file_, R"({"x": "1", "y": "2", "x": "3"})");
  const auto loaded = load_custom_names(file_);
  ASSERT_TRUE(loaded);
  // "x" keeps its first position but takes the value "3" that came last, so a repeated key neither
  // breaks the file nor counts twice.
  EXPECT_EQ(json::to_wire(*loaded), R"({"x":"3","y":"2"})");
}

TEST_F(custom_names, saves_and_start_merge_into_the_table) {
  // Members of the file that are not text are kept in the file and stay out of the table.
  write_bytes(file_, R"({"hand": "Hand Edited", "odd": 5, "cs2": "CS Two"})");
  load_game_name_mapping(table_, file_);
  EXPECT_EQ(table_.find("cs2"), "CS Two");  // replaces the built-in value
  EXPECT_EQ(table_.find("hand"), "Hand Edited");
  EXPECT_EQ(table_.find("odd"), std::nullopt);
  // 41 built-ins plus "hand" make 42: "cs2" replaced a built-in entry and "odd" was left out
  // because its value is a number.
  EXPECT_EQ(table_.size(), 42u);

  // A member edited by hand while running is merged at the next save along with the new one.
  write_bytes(file_, R"({"hand": "Edited Again", "odd": 5, "cs2": "CS Two"})");
  // A save reads the file again and merges all its text members, not just the new one. This is why
  // the hand edit of "hand" reaches the table here without a restart, and why the number under
  // "odd" survives the rewrite.
  ASSERT_TRUE(save_custom_name("CS2", "Counter Strike", table_, file_));
  EXPECT_EQ(table_.find("cs2"), "Counter Strike");
  EXPECT_EQ(table_.find("hand"), "Edited Again");
  EXPECT_EQ(read_bytes(file_),
            "{\n    \"hand\": \"Edited Again\",\n    \"odd\": 5,\n    \"cs2\": \"Counter Strike\"\n}");

  // A member deleted by hand stays in the table until the next start.
  write_bytes(file_, "{}");
  // Merging only adds or replaces, so a key gone from the file is not taken out of the running
  // table. Only a table built anew drops "hand" and goes back to the built-in name for "cs2".
  ASSERT_TRUE(save_custom_name("new", "New", table_, file_));
  EXPECT_EQ(table_.find("hand"), "Edited Again");
  GameNameTable restarted;
  load_game_name_mapping(restarted, file_);
  EXPECT_EQ(restarted.find("hand"), std::nullopt);
  EXPECT_EQ(restarted.find("cs2"), "Counter-Strike 2");
  EXPECT_EQ(restarted.find("new"), "New");
}

TEST_F(custom_names, broken_file_is_kept_as_bak_then_replaced) {
  const std::vector<std::string> broken = {
      "{\"a\": \"A\"",                  // cut short
      "",                               // empty
      "\xEF\xBB\xBF{\"a\": \"A\"}",     // byte-order mark
      "{\"a\": \"\xFF\"}",              // not UTF-8
      "{\"a\": NaN}",
      "{} trailing",
  };
  for (const auto& content : broken) {
    SCOPED_TRACE(::testing::PrintToString(content));
    write_bytes(file_, content);
    // The copy from the round before has to go first. Otherwise the comparison with the broken
    // content below could meet an old copy.
    fs::remove(bak());
    // Content that cannot be parsed loads like a missing file, as an empty object, so the program
    // starts with the built-in names alone.
    EXPECT_EQ(load_custom_names(file_), Json::object());
    GameNameTable table;
    load_game_name_mapping(table, file_);
    EXPECT_EQ(table.size(), 41u);

    ASSERT_TRUE(save_custom_name("new", "New", table, file_));
    // The unreadable bytes are kept unchanged beside the file before it is replaced, so a user can
    // still rescue names from a file spoilt by a typing mistake. Nothing of it is merged: "a"
    // stays unknown even where it could be read by eye.
    EXPECT_EQ(read_bytes(bak()), content);
    EXPECT_EQ(read_bytes(file_), "{\n    \"new\": \"New\"\n}");
    EXPECT_EQ(table.find("a"), std::nullopt);
  }
}

// Valid JSON of the wrong kind is handled unlike broken text. Loading gives nullopt, a save
// throws, and the file is neither replaced nor copied to .bak. At start such a file is simply
// ignored and the built-ins stay.
TEST_F(custom_names, top_level_not_an_object_fails_the_save_and_leaves_the_file) {
  const std::vector<std::string> values = {"[1, 2]", "\"text\"", "3", "null", "true"};
  for (const auto& content : values) {
    SCOPED_TRACE(content);
    write_bytes(file_, content);
    EXPECT_EQ(load_custom_names(file_), std::nullopt);
    GameNameTable table;
    load_game_name_mapping(table, file_);
    EXPECT_EQ(table.size(), 41u);

    EXPECT_THROW(save_custom_name("cs2", "Mine", table, file_), CustomNamesNotAnObject);
    EXPECT_EQ(read_bytes(file_), content);
    EXPECT_EQ(table.find("cs2"), "Counter-Strike 2");
    EXPECT_FALSE(fs::exists(tmp()));
    EXPECT_FALSE(fs::exists(bak()));
  }
}

TEST_F(custom_names, unwritable_target_fails_and_keeps_file_and_table) {
  struct Case {
    const char* what;
    bool folder_at_temp;  // else the folder stands where the file would be
  };
  for (const Case c : {Case{"temporary file blocked", true}, Case{"file is a folder", false}}) {
    SCOPED_TRACE(c.what);
    // Both paths are cleared because the first round leaves a folder at the temporary path, which
    // would also block the second round and hide the cause that round is meant to test.
    fs::remove_all(file_);
    fs::remove_all(tmp());
    GameNameTable table;
    if (c.folder_at_temp) {
      // Made before the path is blocked, so there is an earlier value that the failed save could
      // damage in the file or in the table.
      ASSERT_TRUE(save_custom_name("cs2", "Old", table, file_));
      fs::create_directory(tmp());
    } else {
      fs::create_directory(file_);
    }
    const std::string before = c.folder_at_temp ? read_bytes(file_) : "";

    ::testing::internal::CaptureStdout();
    // A failure of the file system is answered with false and one line on standard output, not
    // with an exception. Exceptions are for saves refused because of their content or because of
    // what the file holds.
    const bool saved = save_custom_name("cs2", "New", table, file_);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(saved);
    EXPECT_TRUE(out.starts_with("Error saving custom name: ")) << out;
    EXPECT_EQ(out.back(), '\n');
    // The table must change only after the file was written. Were it updated first, the running
    // program would show a name that is gone after the next start.
    EXPECT_EQ(table.find("cs2"), c.folder_at_temp ? "Old" : "Counter-Strike 2");
    if (c.folder_at_temp) {
      EXPECT_EQ(read_bytes(file_), before);
      EXPECT_TRUE(fs::is_directory(tmp()));
    } else {
      EXPECT_TRUE(fs::is_directory(file_));
      EXPECT_FALSE(fs::exists(tmp()));
    }
  }
}

// Each save reads, changes and rewrites the whole file, so two that overlap could each drop the
// other's member. The two prefixes give 40 different keys, and a lost update would show as fewer
// than 40 members in the file or fewer than 81 entries in the table.
TEST_F(custom_names, saves_from_two_threads_lose_no_member) {
  constexpr int kPerThread = 20;
  auto saver = [&](std::string prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_TRUE(save_custom_name(prefix + std::to_string(i), "N", table_, file_));
    }
  };
  std::thread a(saver, "a");
  std::thread b(saver, "b");
  a.join();
  b.join();
  const auto loaded = load_custom_names(file_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), 2u * kPerThread);
  EXPECT_EQ(table_.size(), 41u + 2u * kPerThread);
}

std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// The pointer must hold an exception, since rethrowing an empty one is undefined. An exception not
// derived from std::exception passes through to the caller. The text is returned as a copy because
// the exception may be gone once the handler ends.
std::string what_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The limit of 256 counts characters, not bytes: 256 four-byte emoji take 1024 bytes and are
// stored, while 257 of them are refused. Key and name are checked separately, each with its own
// message.
TEST_F(custom_names, lengths_are_bounded_in_characters) {
  const std::string e_acute = "\xC3\xA9";     // one character, two bytes
  const std::string emoji = "\xF0\x9F\x8E\xAE";  // one character, four bytes
  const struct {
    std::string executable;
    std::string name;
    const char* refusal;  // nullptr: stored
  } cases[] = {
      {repeat("x", 256), repeat("n", 256), nullptr},
      {repeat(e_acute, 256), repeat(emoji, 256), nullptr},  // 512 and 1024 bytes
      {repeat("x", 257), "n", "executable is longer than 256 characters"},
      {"x", repeat(emoji, 257), "name is longer than 256 characters"},
      {"x", std::string(512 * 1024, 'n'), "name is longer than 256 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal ? c.refusal : "stored");
    // Each case starts without a file, so a refused save can be shown to have created none.
    fs::remove(file_);
    GameNameTable table;
    if (!c.refusal) {
      EXPECT_TRUE(save_custom_name(c.executable, c.name, table, file_));
      EXPECT_EQ(table.size(), 42u);
      continue;
    }
    try {
      save_custom_name(c.executable, c.name, table, file_);
      ADD_FAILURE() << "stored";
    } catch (const CustomNameRefused& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(table.size(), 41u);
  }
}

TEST_F(custom_names, number_of_names_is_bounded_but_replacing_still_works) {
  std::string text = "{";
  for (std::size_t i = 0; i < MAX_CUSTOM_NAMES; ++i) {
    // Builds the store's own layout by hand, with the comma before each member but the first. At
    // most 18 bytes a member keeps the file far below the bound in bytes, so only the number of
    // names can cause the refusal.
    text += (i > 0 ? ",\n    \"g" : "\n    \"g") + std::to_string(i) + "\": \"G\"";
  }
  text += "\n}";
  write_bytes(file_, text);

  try {
    save_custom_name("new", "New", table_, file_);
    ADD_FAILURE() << "a new key was stored";
  } catch (const CustomNameRefused& e) {
    EXPECT_EQ(std::string(e.what()), "at most 10000 custom names can be stored");
  }
  EXPECT_EQ(read_bytes(file_), text);
  EXPECT_EQ(table_.find("new"), std::nullopt);

  // Lower-cased, this is the last key already in the file, so the count stays at the maximum and
  // the save goes through. The member also keeps its place, which is why the last value read back
  // is the new one.
  ASSERT_TRUE(save_custom_name("G9999", "Replaced", table_, file_));
  EXPECT_EQ(table_.find("g9999"), "Replaced");
  const auto loaded = load_custom_names(file_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), MAX_CUSTOM_NAMES);
  EXPECT_EQ(loaded->back(), "Replaced");
}

TEST_F(custom_names, batch_applies_in_order_with_one_write_and_outcomes_of_its_own) {
  write_bytes(file_, R"({"a": "A"})");
  int writes = 0;
  // Counts the calls and hands the bytes on to the real writer, so the number of writes can be
  // checked while the file still changes as usual.
  const CustomNamesFileWriter counting = [&](const fs::path& f, std::string_view bytes) {
    ++writes;
    return platform::write_regular_file(f, bytes);
  };
  // Keys repeat after lower-casing: "B" adds b with "B1" and the later "b" turns it into "B2".
  // Both are reported as stored, since each was applied in its turn. The name of 300 characters
  // fails alone and does not hold up the saves after it.
  const std::vector<CustomNameSave> saves = {
      {"B", "B1"}, {"A", "A2"}, {"c", repeat("x", 300)}, {"b", "B2"}, {"D", "D"}};
  const auto outcomes = save_custom_names(saves, table_, file_, counting);
  ASSERT_EQ(outcomes.size(), saves.size());
  for (const std::size_t i : {0u, 1u, 3u, 4u}) {
    EXPECT_TRUE(outcomes[i].stored) << i;
    EXPECT_FALSE(outcomes[i].error) << i;
  }
  EXPECT_FALSE(outcomes[2].stored);
  ASSERT_TRUE(outcomes[2].error);
  EXPECT_EQ(what_of(outcomes[2].error), "name is longer than 256 characters");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(read_bytes(file_),
            "{\n    \"a\": \"A2\",\n    \"b\": \"B2\",\n    \"d\": \"D\"\n}");
  EXPECT_EQ(table_.find("b"), "B2");
  EXPECT_EQ(table_.find("c"), std::nullopt);

  // A file that is no object refuses every save of the batch, and nothing is written.
  write_bytes(file_, "[]");
  // Once the file itself is the problem, every outcome carries an error and the count of writes
  // stays at 1. The batch call returns these errors and does not throw, unlike the call for a
  // single name.
  const auto refused = save_custom_names(saves, table_, file_, counting);
  for (const auto& outcome : refused) {
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.stored);
  }
  EXPECT_THROW(std::rethrow_exception(refused[0].error), CustomNamesNotAnObject);
  EXPECT_EQ(writes, 1);
}

TEST_F(custom_names, failed_write_names_file_step_and_reason) {
  ASSERT_TRUE(save_custom_name("cs2", "Old", table_, file_));
  const std::string before = read_bytes(file_);
  const struct {
    const char* step;
    int error;
    std::string message;
  } cases[] = {
      {"write", ENOSPC, "Error saving custom name: cannot write " + tmp().string() + ": No space left on device\n"},
      {"close", EIO, "Error saving custom name: cannot close " + tmp().string() + ": Input/output error\n"},
      {"open", EACCES,
       "Error saving custom name: cannot open " + tmp().string() + " for writing: Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // The disk fills up part-way: a cut-off temporary file is left behind for the store to remove.
    const CustomNamesFileWriter failing = [&](const fs::path& f, std::string_view bytes) {
      // When opening fails no file comes into being, so only the other two steps leave half of the
      // bytes behind.
      if (std::string_view(c.step) != "open") write_bytes(f, bytes.substr(0, bytes.size() / 2));
      return platform::FileWrite{std::error_code(c.error, std::generic_category()), c.step};
    };
    ::testing::internal::CaptureStdout();
    const bool saved = save_custom_name("cs2", "New", table_, file_, failing);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_bytes(file_), before);
    // The store removes what a failed write left behind. The writer itself does not clean up here,
    // so this cannot be left to it.
    EXPECT_FALSE(fs::exists(tmp()));
    EXPECT_EQ(table_.find("cs2"), "Old");
  }
}


TEST_F(custom_names, deeply_nested_file_counts_as_invalid) {
  // The brackets balance, so the text follows the grammar. It is the depth of 30,000 arrays that
  // has to be turned down, and the file is then treated like any broken one: kept as .bak and
  // replaced.
  const std::string deep = "{\"a\": " + std::string(30'000, '[') + std::string(30'000, ']') + "}";
  write_bytes(file_, deep);
  EXPECT_EQ(load_custom_names(file_), Json::object());
  ASSERT_TRUE(save_custom_name("new", "New", table_, file_));
  EXPECT_EQ(read_bytes(bak()), deep);
  EXPECT_EQ(read_bytes(file_), "{\n    \"new\": \"New\"\n}");
}

// The loop of a test: an io_context run on this thread, with a worker pool beside it.
struct SaverHarness {
  boost::asio::io_context loop;
  // The loop waits for the workers' answers even while it has nothing else to do.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> busy = boost::asio::make_work_guard(loop);
  // Members are destroyed in reverse order, the saver first and the loop last. The loop has to
  // outlive the workers, because their jobs post answers to it.
  boost::asio::thread_pool workers{2};
  CustomNamesSaver saver;

  // The first function runs jobs on the workers, the second brings answers back to the loop. Since
  // the test thread is the one that runs the loop, the callbacks can fill plain vectors and
  // counters without a lock.
  SaverHarness(GameNameTable& table, const fs::path& file, CustomNamesFileWriter write,
               CustomNamesSaverOptions options = {})
      : saver([this](std::function<void()> job) { boost::asio::post(workers, std::move(job)); },
              [this](std::function<void()> job) { boost::asio::post(loop, std::move(job)); }, table, file,
              std::move(write), std::move(options)) {}
  // Waits for the workers before any member is destroyed. A job still running would otherwise use
  // a saver that is already gone. Answers posted by then but not yet run are dropped with the
  // loop.
  ~SaverHarness() { workers.join(); }
};

TEST_F(custom_names, flood_of_saves_is_all_stored_in_few_writes) {
  constexpr int kSaves = 2'000;
  // Atomic because the writer runs on a worker while the test reads the count on its own thread.
  std::atomic<int> writes{0};
  SaverHarness h(table_, file_, [&](const fs::path& f, std::string_view bytes) {
    ++writes;
    return platform::write_regular_file(f, bytes);
  });
  std::vector<int> answered;
  int stored = 0;
  boost::asio::post(h.loop, [&] {
    for (int i = 0; i < kSaves; ++i) {
      // The index is captured by value, since the answers come after the loop over i has ended.
      // All calls are made inside one handler, so no answer can run before the last of them has
      // been queued.
      h.saver.save("Game" + std::to_string(i), "Name " + std::to_string(i), [&, i](CustomNameOutcome outcome) {
        answered.push_back(i);
        if (outcome.stored && !outcome.error) ++stored;
      });
    }
  });
  // Stops when all answers are in, or when ten seconds pass without a handler to run. A lost
  // answer then fails the assertion below and does not hang the test.
  while (static_cast<int>(answered.size()) < kSaves && h.loop.run_one_for(std::chrono::seconds(10)) > 0) {
  }
  ASSERT_EQ(static_cast<int>(answered.size()), kSaves);
  EXPECT_EQ(stored, kSaves);
  EXPECT_TRUE(std::is_sorted(answered.begin(), answered.end()));  // in the order of the calls
  EXPECT_LT(writes.load(), kSaves / 10);  // saves that waited went out together
  const auto loaded = load_custom_names(file_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), static_cast<std::size_t>(kSaves));
  EXPECT_EQ(loaded->at("game1999"), "Name 1999");
  EXPECT_EQ(table_.find("game0"), "Name 0");
}

TEST_F(custom_names, slow_write_does_not_hold_the_loop) {
  std::mutex gate;
  std::unique_lock held(gate);  // the write waits until the loop has shown it runs meanwhile
  // The writer blocks a worker on the mutex that the test thread already holds, so the first write
  // cannot finish until the timer handler lets go.
  SaverHarness h(table_, file_, [&](const fs::path& f, std::string_view bytes) {
    std::lock_guard wait(gate);
    return platform::write_regular_file(f, bytes);
  });
  std::optional<CustomNameOutcome> first;
  std::optional<CustomNameOutcome> second;
  bool timer_fired_while_writing = false;
  boost::asio::steady_timer tick(h.loop);
  boost::asio::post(h.loop, [&] {
    h.saver.save("a", "A", [&](CustomNameOutcome o) { first = std::move(o); });
    h.saver.save("b", "B", [&](CustomNameOutcome o) { second = std::move(o); });
    tick.expires_after(std::chrono::milliseconds(20));
    tick.async_wait([&](const boost::system::error_code&) {
      // Proves that the loop served the timer while both saves were still open. Unlocking belongs
      // in this handler because a mutex must be released by the thread that locked it, and the
      // loop runs on that same thread.
      timer_fired_while_writing = !first && !second;
      held.unlock();
    });
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(first && second) && std::chrono::steady_clock::now() < deadline) {
    h.loop.run_one_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(timer_fired_while_writing);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->stored);
  EXPECT_TRUE(second->stored);
  EXPECT_EQ(table_.find("b"), "B");
}

TEST_F(custom_names, saver_tells_each_caller_of_a_failed_write) {
  SaverHarness h(table_, file_, [](const fs::path&, std::string_view) {
    return platform::FileWrite{std::make_error_code(std::errc::no_space_on_device), "write"};
  });
  std::vector<CustomNameOutcome> outcomes;
  ::testing::internal::CaptureStdout();
  boost::asio::post(h.loop, [&] {
    for (const char* key : {"a", "b", "c"}) {
      h.saver.save(key, "N", [&](CustomNameOutcome o) { outcomes.push_back(std::move(o)); });
    }
    // Shares the saver with the three saves whose write fails, but is refused for its own length.
    // It must get its own error, not the result of the write.
    h.saver.save("d", std::string(300, 'n'), [&](CustomNameOutcome o) { outcomes.push_back(std::move(o)); });
  });
  while (outcomes.size() < 4 && h.loop.run_one_for(std::chrono::seconds(10)) > 0) {
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(outcomes.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(outcomes[i].stored);
    // A failed write is told as not stored and without an error; the reason goes to standard
    // output. Callers therefore have to check both fields to tell a refusal from a disk problem.
    EXPECT_FALSE(outcomes[i].error);
  }
  ASSERT_TRUE(outcomes[3].error);
  EXPECT_EQ(what_of(outcomes[3].error), "name is longer than 256 characters");
  EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
  EXPECT_EQ(table_.size(), 41u);
}

// ---- The file bounded in bytes ----

// An object of `count` members "game<i>.exe": <value>.
Json members_of(std::size_t count, const std::string& value) {
  Json members = Json::object();
  for (std::size_t i = 0; i < count; ++i) members["game" + std::to_string(i) + ".exe"] = value;
  return members;
}

// The count has to agree with the real writer to the byte, because saves are accepted or refused
// by it. For {"a": "b"} both give 16: two braces, two line ends, four spaces, three bytes each for
// key and value, and two for the colon and space. The cases add what changes the length: escapes,
// surrogate pairs, values that are not text, and nesting.
TEST(custom_names_file_bytes, counts_what_the_file_layout_writes) {
  const char* cases[] = {
      R"({})",
      R"({"a": "b"})",
      R"({"": ""})",
      R"({"quote\"back\\slash": "line\nbreak\ttab\u0001\u007f"})",
      R"({"caf\u00e9": "\ud83d\ude00 Spiel"})",
      R"({"a": "1", "b": "22", "c": "333"})",
      R"({"number": 5, "real": 1.5, "flag": true, "none": null})",
      R"({"nested": {"x": [1, {"y": "z"}], "e": {}}, "list": [], "after": "s"})",
  };
  for (const char* text : cases) {
    const Json members = json::parse(text);
    EXPECT_EQ(custom_names_file_bytes(members), json::to_indented_ascii(members).size()) << text;
  }
}

TEST_F(custom_names, file_is_bounded_in_bytes_and_stored_names_can_still_change) {
  // About 270 bytes a member: the bound falls inside the batch.
  const std::string value(250, 'v');
  std::vector<CustomNameSave> saves;
  // With a four-digit index a member takes 274 bytes: 4 of indent, 14 for the quoted key, 2 for
  // the colon and space, 252 for the quoted value, 2 for comma and line end. 5,000 of them pass
  // the bound of 1048576 bytes but stay under the 10000 names allowed, so the size is what stops
  // the batch.
  for (int i = 0; i < 5'000; ++i) saves.push_back({"Game" + std::to_string(i) + ".exe", value});
  const auto outcomes = save_custom_names(saves, table_, file_);
  std::size_t stored = 0;
  std::size_t full = 0;
  for (const auto& o : outcomes) {
    if (o.stored) ++stored;
    if (o.error) {
      EXPECT_EQ(what_of(o.error), "the custom names file is full: custom_game_names.json may hold at most 1048576 "
                                  "bytes; a game already named can still be renamed within that size");
      try {
        // Only the expected type is counted. Any other exception is swallowed here, and then shows
        // up as a sum below that falls short of the number of saves.
        std::rethrow_exception(o.error);
      } catch (const CustomNamesFull&) {
        ++full;
      } catch (...) {
      }
    }
  }
  EXPECT_EQ(stored + full, saves.size());
  ASSERT_GT(full, 0u);
  // The first ones are stored, up to the bound.
  for (std::size_t i = 0; i < saves.size(); ++i) EXPECT_EQ(outcomes[i].stored, i < stored) << i;
  std::string bytes = read_bytes(file_);
  EXPECT_LE(bytes.size(), MAX_CUSTOM_NAMES_FILE_BYTES);
  // The file must be filled almost to the bound. 3830 members come to 1048312 bytes, which leaves
  // 264 free, too few for the 274 of the next one.
  EXPECT_GT(bytes.size() + 270, MAX_CUSTOM_NAMES_FILE_BYTES);
  auto loaded = load_custom_names(file_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), stored);
  EXPECT_EQ(custom_names_file_bytes(*loaded), bytes.size());

  // A new name as large as those refused, or a rename that grows the file past the bound, is
  // refused and writes nothing.
  EXPECT_THROW(save_custom_name("New.exe", value, table_, file_), CustomNamesFull);
  // The name is within 256 characters, but each control character is written as a six-byte escape.
  // It takes 1536 bytes where 250 stood, so a rename can also run into the bound.
  EXPECT_THROW(save_custom_name("Game0.exe", std::string(256, '\x01'), table_, file_), CustomNamesFull);
  EXPECT_TRUE(read_bytes(file_) == bytes);
  EXPECT_EQ(table_.find("game0.exe"), value);
  // The owner still renames a game already stored: same size, smaller.
  EXPECT_TRUE(save_custom_name("GAME0.EXE", std::string(250, 'w'), table_, file_));
  EXPECT_EQ(read_bytes(file_).size(), bytes.size());
  EXPECT_TRUE(save_custom_name("game1.exe", "Short", table_, file_));
  // The name shrinks from 250 characters to 5, so the file loses exactly 245 bytes.
  EXPECT_EQ(read_bytes(file_).size(), bytes.size() - 245);
  EXPECT_EQ(table_.find("game1.exe"), "Short");
}

TEST_F(custom_names, file_over_the_bound_still_loads_but_does_not_grow) {
  // A file from before the bound: twice as large.
  const std::string value(250, 'v');
  // 8,000 members make 2190892 bytes, more than twice the bound, while their number stays under
  // the limit on names. Only saving is bounded; loading takes the whole file.
  const std::string big = json::to_indented_ascii(members_of(8'000, value));
  ASSERT_GT(big.size(), 2 * MAX_CUSTOM_NAMES_FILE_BYTES);
  write_bytes(file_, big);
  load_game_name_mapping(table_, file_);
  EXPECT_EQ(table_.size(), 41u + 8'000u);
  EXPECT_EQ(table_.find("game7999.exe"), value);

  EXPECT_THROW(save_custom_name("New.exe", "N", table_, file_), CustomNamesFull);
  // One byte more than before is enough for a refusal. Above the bound, a save is measured against
  // the present size of the file: equal or smaller passes, larger does not.
  EXPECT_THROW(save_custom_name("game5.exe", value + "v", table_, file_), CustomNamesFull);
  EXPECT_TRUE(read_bytes(file_) == big);
  // Renames that keep or shrink it go through; growing back is refused again.
  EXPECT_TRUE(save_custom_name("game5.exe", std::string(250, 'w'), table_, file_));
  EXPECT_EQ(read_bytes(file_).size(), big.size());
  EXPECT_TRUE(save_custom_name("game6.exe", "Six", table_, file_));
  const std::size_t shrunk = read_bytes(file_).size();
  EXPECT_EQ(shrunk, big.size() - 247);
  // The comparison is with the file as it is now, not with its size at the start. "Sixty" is two
  // bytes longer than "Six" and is refused, although the file was once 247 bytes larger.
  EXPECT_THROW(save_custom_name("game6.exe", "Sixty", table_, file_), CustomNamesFull);
  EXPECT_EQ(read_bytes(file_).size(), shrunk);
  const auto loaded = load_custom_names(file_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), 8'000u);
  EXPECT_EQ(loaded->at("game6.exe"), "Six");
}

// A saver on a clock of the test's: delayed starts wait in `later` until the test runs them.
struct PacedSaver {
  // Moves only when a test adds to it, so spacing and reporting intervals are exact and cost no
  // real waiting.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later;
  std::vector<std::string> reports;
  std::atomic<int> writes{0};

  // The functions returned here and by writer() keep a pointer to this object, so it must outlive
  // the saver that uses them. The tests declare it before the harness for that reason.
  CustomNamesSaverOptions options(std::chrono::milliseconds spacing) {
    CustomNamesSaverOptions o;
    o.min_spacing = spacing;
    o.now = [this] { return now; };
    // Keeps the delay with the job and starts nothing. A test can check the delay that was asked
    // for and then decide when the job runs.
    o.post_after = [this](std::chrono::milliseconds delay, std::function<void()> job) {
      later.emplace_back(delay, std::move(job));
    };
    o.report = [this](std::string_view line) { reports.emplace_back(line); };
    return o;
  }
  CustomNamesFileWriter writer() {
    return [this](const fs::path& f, std::string_view bytes) {
      ++writes;
      return platform::write_regular_file(f, bytes);
    };
  }
};

// Runs the loop until `n` answers came (or 10 s passed).
void run_until(SaverHarness& h, const std::vector<CustomNameOutcome>& answers, std::size_t n) {
  // The ten seconds apply to each handler, not to the whole wait. Running out of time is not
  // reported here, so callers check the number of answers themselves.
  while (answers.size() < n && h.loop.run_one_for(std::chrono::seconds(10)) > 0) {
  }
}

TEST_F(custom_names, saver_spaces_its_writes_and_carries_what_waited_in_one) {
  using namespace std::chrono_literals;
  PacedSaver paced;
  SaverHarness h(table_, file_, paced.writer(), paced.options(1000ms));
  std::vector<CustomNameOutcome> answers;
  const auto save = [&](const char* key) {
    // The key is copied into the handler because this function has returned by the time the loop
    // runs it. The saver is called from the loop, where its answers arrive too.
    boost::asio::post(h.loop, [&, key] { h.saver.save(key, "N", [&](CustomNameOutcome o) { answers.push_back(std::move(o)); }); });
  };
  save("a");  // after a quiet spell: at once
  run_until(h, answers, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(paced.writes.load(), 1);
  EXPECT_TRUE(paced.later.empty());

  paced.now += 100ms;
  for (const char* key : {"b", "c", "d"}) save(key);
  // Runs what is ready and returns without waiting. That is enough for the three saves to reach
  // the saver, while waiting for answers would only run into the time limit.
  h.loop.poll();
  // They wait for the rest of the spacing, unwritten.
  ASSERT_EQ(paced.later.size(), 1u);
  // The write before was 100 ms ago and the spacing is 1000 ms, so 900 ms remain. Three waiting
  // saves ask for one delayed start, not three.
  EXPECT_EQ(paced.later[0].first, 900ms);
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(paced.writes.load(), 1);

  paced.now += 900ms;
  // The job is moved out before the list is cleared, since clearing destroys what it holds. The
  // emptied list also lets the last check of this test show that no further delay was asked for.
  auto job = std::move(paced.later[0].second);
  paced.later.clear();
  boost::asio::post(h.loop, job);
  run_until(h, answers, 4);
  ASSERT_EQ(answers.size(), 4u);
  for (const auto& a : answers) EXPECT_TRUE(a.stored);
  EXPECT_EQ(paced.writes.load(), 2);  // three saves, one write
  EXPECT_EQ(table_.find("d"), "N");

  // Five seconds exceed the spacing, so this save starts at once again and asks for no delay.
  paced.now += 5s;
  save("e");
  run_until(h, answers, 5);
  EXPECT_EQ(paced.writes.load(), 3);
  EXPECT_TRUE(paced.later.empty());
}

TEST_F(custom_names, saver_tells_the_log_of_a_full_file_once_in_a_while) {
  using namespace std::chrono_literals;
  // 4,000 members come to 1094892 bytes, already past the bound, so every new key is refused,
  // however short.
  write_bytes(file_, json::to_indented_ascii(members_of(4'000, std::string(250, 'v'))));
  PacedSaver paced;
  // Without spacing no save is put off, so only the interval between reports depends on the clock.
  SaverHarness h(table_, file_, paced.writer(), paced.options(0ms));
  std::vector<CustomNameOutcome> answers;
  const auto refused_batch = [&](int count) {
    boost::asio::post(h.loop, [&, count] {
      for (int i = 0; i < count; ++i) h.saver.save("new" + std::to_string(i), "N", [&](CustomNameOutcome o) { answers.push_back(std::move(o)); });
    });
    // The target is worked out from the answers already in, so each batch waits for its own
    // answers on top of the earlier ones.
    run_until(h, answers, answers.size() + static_cast<std::size_t>(count));
  };
  refused_batch(3);
  ASSERT_EQ(answers.size(), 3u);
  // The first write carried one save, the next the two that came meanwhile: one line so far.
  EXPECT_EQ(paced.reports, std::vector<std::string>{
      "Custom names refused: 1 save(s) would have grown custom_game_names.json past 1048576 bytes"});
  paced.now += 10s;
  refused_batch(2);
  EXPECT_EQ(paced.reports.size(), 1u);  // within the minute: counted, not told
  // 10 s + 51 s = 61 s after the first line, so the minute is over and the next refusal is told.
  paced.now += 51s;
  refused_batch(1);
  ASSERT_EQ(paced.reports.size(), 2u);
  // The count covers all refusals since the last line: two left from the first batch, two from the
  // second and this one make 5.
  EXPECT_EQ(paced.reports[1], "Custom names refused: 5 save(s) would have grown custom_game_names.json past 1048576 bytes");
  // A batch in which every save was refused leaves the file alone: there is nothing to write, so
  // the writer is never called.
  EXPECT_EQ(paced.writes.load(), 0);
  for (const auto& a : answers) EXPECT_TRUE(a.error);
}

}  // namespace
}  // namespace zs
