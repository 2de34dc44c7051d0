/*
 * Checks which font folders are listed and in what order, with HOME and XDG_DATA_HOME pointed at
 * temporary folders. The real system folders are in the same list, so the results are filtered to
 * the test's own roots before they are compared. The environment belongs to the whole process, so
 * each case sets it inside a scope that restores it.
 */
#include "platform/font_files.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

// Sets (or, with none, removes) an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};


// Only the folders below the test's own home, in their order.
std::vector<fs::path> user_folders(const fs::path& home, const fs::path& data) {
  std::vector<fs::path> out;
  for (const auto& f : font_folders()) {
    const std::string s = f.string();
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    if (s.rfind(home.string(), 0) == 0 || s.rfind(data.string(), 0) == 0) out.push_back(f);
  }
  return out;
}

TEST(font_files, system_and_user_folders_in_order) {
  test::TempDir home, data;
  fs::create_directories(home.path() / ".fonts");
  fs::create_directories(home.path() / ".local/share/fonts");
  fs::create_directories(data.path() / "fonts");
  {
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv x("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(user_folders(home.path(), data.path()),
              (std::vector<fs::path>{home.path() / ".local/share/fonts", home.path() / ".fonts"}));
  }
  {
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv x("XDG_DATA_HOME", data.path().string());
    // A set XDG_DATA_HOME replaces .local/share: that fonts folder still exists under HOME but is
    // no longer listed.
    EXPECT_EQ(user_folders(home.path(), data.path()),
              (std::vector<fs::path>{data.path() / "fonts", home.path() / ".fonts"}));
  }
  {
    // Folders that do not exist are left out.
    ScopedEnv h("HOME", (home.path() / "nobody").string());
    ScopedEnv x("XDG_DATA_HOME", std::nullopt);
    EXPECT_TRUE(user_folders(home.path(), data.path()).empty());
  }
  const auto all = font_folders();
  if (fs::is_directory("/usr/share/fonts")) {
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), fs::path("/usr/share/fonts"));
  }
}

}  // namespace
}  // namespace zs::platform
