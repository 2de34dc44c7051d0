#include "readers/custom_names.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zs {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder of its own per test, holding the custom names file.
class custom_names : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("zs_custom_names_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "custom_game_names.json";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path bak() const { return fs::path(file_.string() + ".bak"); }
  fs::path tmp() const { return fs::path(file_.string() + ".tmp"); }

  fs::path dir_;
  fs::path file_;
  GameNameTable table_;
};

TEST(game_name_table, builtin_entries) {
  EXPECT_EQ(BUILTIN_GAME_NAMES.size(), 41u);
  const GameNameTable table;
  EXPECT_EQ(table.size(), 41u);  // no key twice
  std::multiset<std::string_view> names;
  for (const auto& entry : BUILTIN_GAME_NAMES) {
    EXPECT_EQ(table.find(entry.key), std::string(entry.name));
    names.insert(entry.name);
  }
  // Only the three Baldur's Gate keys share a display name.
  EXPECT_EQ(names.count("Baldur's Gate 3"), 3u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 39u);
  EXPECT_EQ(BUILTIN_GAME_NAMES.front().key, "shproo");
  EXPECT_EQ(BUILTIN_GAME_NAMES.back().name, "Final Fantasy VII Remake");
  EXPECT_EQ(table.find("fortniteclient-win64-shipping"), "Fortnite");
  EXPECT_EQ(table.find("league of legends"), "League of Legends");
  EXPECT_EQ(table.find("cs2.exe"), std::nullopt);  // whole-key matches only
  EXPECT_EQ(table.find("CS2"), std::nullopt);
}

TEST(game_name_table, process_wide_table_starts_with_builtins) {
  EXPECT_EQ(GAME_NAME_MAPPING.find("bg3_dx11"), "Baldur's Gate 3");
}

TEST_F(custom_names, missing_file_gives_no_names_and_first_save_creates_it) {
  EXPECT_EQ(load_custom_names(file_), Json::object());
  load_game_name_mapping(table_, file_);
  EXPECT_EQ(table_.size(), 41u);

  EXPECT_TRUE(save_custom_name("MyGame.EXE", "My Game", table_, file_));
  EXPECT_EQ(read_bytes(file_), "{\n    \"mygame.exe\": \"My Game\"\n}");
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_FALSE(fs::exists(bak()));
  // ".exe" stays in the key, so a lookup by executable stem does not find it.
  EXPECT_EQ(table_.find("mygame.exe"), "My Game");
  EXPECT_EQ(table_.find("mygame"), std::nullopt);
  EXPECT_EQ(table_.size(), 42u);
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

  GameNameTable restarted;
  load_game_name_mapping(restarted, file_);
  EXPECT_EQ(restarted.find("pok\xC3\xA9mon.exe"), "Pok\xC3\xA9mon \xF0\x9F\x8E\xAE");
  EXPECT_EQ(restarted.find("quote\"d"), "back\\slash\ttab");
}

TEST_F(custom_names, update_keeps_member_order) {
  // A hand-written file in another layout: its order is kept, its layout is not.
  write_bytes(file_, R"({"b": "B", "a":"A",   "c": "C"})");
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
  EXPECT_EQ(json::to_wire(*loaded), R"({"x":"3","y":"2"})");
}

TEST_F(custom_names, saves_and_start_merge_into_the_table) {
  // Members of the file that are not text are kept in the file and stay out of the table.
  write_bytes(file_, R"({"hand": "Hand Edited", "odd": 5, "cs2": "CS Two"})");
  load_game_name_mapping(table_, file_);
  EXPECT_EQ(table_.find("cs2"), "CS Two");  // replaces the built-in value
  EXPECT_EQ(table_.find("hand"), "Hand Edited");
  EXPECT_EQ(table_.find("odd"), std::nullopt);
  EXPECT_EQ(table_.size(), 42u);

  // A member edited by hand while running is merged at the next save along with the new one.
  write_bytes(file_, R"({"hand": "Edited Again", "odd": 5, "cs2": "CS Two"})");
  ASSERT_TRUE(save_custom_name("CS2", "Counter Strike", table_, file_));
  EXPECT_EQ(table_.find("cs2"), "Counter Strike");
  EXPECT_EQ(table_.find("hand"), "Edited Again");
  EXPECT_EQ(read_bytes(file_),
            "{\n    \"hand\": \"Edited Again\",\n    \"odd\": 5,\n    \"cs2\": \"Counter Strike\"\n}");

  // A member deleted by hand stays in the table until the next start.
  write_bytes(file_, "{}");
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
    fs::remove(bak());
    EXPECT_EQ(load_custom_names(file_), Json::object());
    GameNameTable table;
    load_game_name_mapping(table, file_);
    EXPECT_EQ(table.size(), 41u);

    ASSERT_TRUE(save_custom_name("new", "New", table, file_));
    EXPECT_EQ(read_bytes(bak()), content);
    EXPECT_EQ(read_bytes(file_), "{\n    \"new\": \"New\"\n}");
    EXPECT_EQ(table.find("a"), std::nullopt);
  }
}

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
    fs::remove_all(file_);
    fs::remove_all(tmp());
    GameNameTable table;
    if (c.folder_at_temp) {
      ASSERT_TRUE(save_custom_name("cs2", "Old", table, file_));
      fs::create_directory(tmp());
    } else {
      fs::create_directory(file_);
    }
    const std::string before = c.folder_at_temp ? read_bytes(file_) : "";

    ::testing::internal::CaptureStdout();
    const bool saved = save_custom_name("cs2", "New", table, file_);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(saved);
    EXPECT_TRUE(out.starts_with("Error saving custom name: ")) << out;
    EXPECT_EQ(out.back(), '\n');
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

}  // namespace
}  // namespace zs
