/*
 * Checks where the server keeps its settings and log, and where it finds its resources.
 * storage_base picks a base folder from the inputs alone, without needing it to exist;
 * choose_storage_folder adds ZelvaroServer to that base, creates the folder when needed and gives
 * the install folder when that fails. The environment values come in through StorageInputs, so no
 * test has to change the real environment.
 */
#include "shell/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace zs {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class paths_folder : public ::testing::Test {
 protected:
  // The test's name makes the folder its own, and clearing it first removes what a broken-off run
  // left behind. Only the install folder is made in advance.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("zs_paths_" + std::string(info->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "install");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path install() const { return root_ / "install"; }
  fs::path root_;
};

// The last field of the inputs selects the XDG layout. With it off, "/xdg" is passed over and the
// home folder itself is the base; with it on, "/home/u" is extended to "/home/u/.local/share".
TEST_F(paths_folder, base_in_order_localappdata_xdg_home) {
  struct Case {
    StorageInputs in;
    std::optional<fs::path> base;
  };
  const Case cases[] = {
      {{"/la", "/xdg", "/home/u", true}, fs::path("/la")},
      {{std::nullopt, "/xdg", "/home/u", true}, fs::path("/xdg")},
      {{std::nullopt, std::nullopt, "/home/u", true}, fs::path("/home/u/.local/share")},
      {{"", "", "/home/u", true}, fs::path("/home/u/.local/share")},  // empty counts as unset
      {{std::nullopt, "/xdg", "/home/u", false}, fs::path("/home/u")},  // Windows layout
      {{"/la", std::nullopt, "/home/u", false}, fs::path("/la")},
      {{std::nullopt, std::nullopt, std::nullopt, true}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(storage_base(cases[i].in), cases[i].base) << "case " << i;
  }
}

TEST_F(paths_folder, created_with_missing_parents) {
  const fs::path home = root_ / "home";
  const fs::path folder = choose_storage_folder({std::nullopt, std::nullopt, home, true}, install());
  EXPECT_EQ(folder, home / ".local" / "share" / "ZelvaroServer");
  EXPECT_TRUE(fs::is_directory(folder));

  const fs::path la = root_ / "appdata" / "Local";
  // LOCALAPPDATA wins over the other two, and the folder of a base that was not chosen must not be
  // created on the way.
  EXPECT_EQ(choose_storage_folder({la, root_ / "xdg", home, true}, install()), la / "ZelvaroServer");
  EXPECT_TRUE(fs::is_directory(la / "ZelvaroServer"));
  EXPECT_FALSE(fs::exists(root_ / "xdg"));
}

TEST_F(paths_folder, existing_folder_used_unchanged) {
  const fs::path folder = root_ / "xdg" / "ZelvaroServer";
  fs::create_directories(folder);
  std::ofstream(folder / "config.json") << "{\"theme\": \"dark\"}";
  EXPECT_EQ(choose_storage_folder({std::nullopt, root_ / "xdg", std::nullopt, true}, install()), folder);
  std::ifstream in(folder / "config.json");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Choosing the folder must leave a settings file from an earlier run as it was.
  EXPECT_EQ(content, "{\"theme\": \"dark\"}");
}

TEST_F(paths_folder, uncreatable_folder_falls_back_to_install_folder) {
  // A regular file where a parent folder should be: creation fails even for root.
  std::ofstream(root_ / "blocker") << "x";
  // The home folder given here could be written to, yet it is not tried: once the chosen base
  // fails, the install folder is the next and last choice.
  const fs::path folder = choose_storage_folder({root_ / "blocker" / "sub", std::nullopt, root_, true}, install());
  EXPECT_EQ(folder, install());
  EXPECT_EQ(config_file_in(folder), install() / "config.json");
  EXPECT_EQ(log_file_in(folder), install() / "server_debug.log");

  // A file named like the storage folder itself is no folder either.
  std::ofstream(root_ / "ZelvaroServer") << "x";
  EXPECT_EQ(choose_storage_folder({root_, std::nullopt, std::nullopt, true}, install()), install());
  // With no base at all there is nothing to create, and the install folder is used directly.
  EXPECT_EQ(choose_storage_folder({std::nullopt, std::nullopt, std::nullopt, true}, install()), install());
}

TEST_F(paths_folder, resource_folder_of_installed_and_build_tree_executables) {
  const fs::path prefix = root_ / "usr";
  fs::create_directories(prefix / "bin");
  EXPECT_EQ(resource_folder(prefix / "bin"), prefix / "bin");  // no share folder yet
  fs::create_directories(prefix / "share" / "zelvaro-server");
  // The share folder next to bin is taken as soon as it exists. The install folder has no such
  // neighbour, so it is its own resource folder.
  EXPECT_EQ(resource_folder(prefix / "bin"), prefix / "share" / "zelvaro-server");
  EXPECT_EQ(resource_folder(install()), install());
}

TEST(paths, utf8_text_becomes_the_same_path) {
  // (char8_t strings are compared as a whole: the test library cannot print them)
  EXPECT_TRUE(path_from_utf8("/tmp/Jo\u00e3o").u8string() == u8"/tmp/Jo\u00e3o");
}

}  // namespace
}  // namespace zs
