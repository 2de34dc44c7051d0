// The app window opener against stand-in browsers on PATH that write down their arguments.
#include "platform/browser.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// PATH for one test; the old value comes back afterwards.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

// A stand-in named `name` in `dir` that appends "<name>" and its arguments, one a line, to `record`.
void stand_in(const test::TempDir& dir, const std::string& name, const fs::path& record) {
  const fs::path p = dir.write(name, "#!/bin/sh\n{ echo '" + name + "'; printf '%s\\n' \"$@\"; } >> '" +
                                         record.string() + "'\n");
  fs::permissions(p, fs::perms::owner_all);
}

std::string wait_for(const fs::path& record) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (test::read_file(record).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(50ms);  // the rest of what the stand-in writes
  return test::read_file(record);
}

TEST(app_window, the_first_browser_on_path_gets_the_app_address_and_the_window_size) {
  test::TempDir dir;
  const fs::path record = dir.path() / "record.txt";
  stand_in(dir, "google-chrome", record);
  stand_in(dir, "microsoft-edge", record);
  stand_in(dir, "xdg-open", record);
  ScopedPath path(dir.path().string());
  EXPECT_EQ(find_app_window_browser(), dir.path() / "google-chrome");
  // A URL with characters a shell would act on reaches the browser as one argument.
  open_app_window("http://127.0.0.1:5/?key=ab&x=$(false) 'y'", 850, 600);
  EXPECT_EQ(wait_for(record), "google-chrome\n--app=http://127.0.0.1:5/?key=ab&x=$(false) 'y'\n--window-size=850,600\n");
  stand_in(dir, "chromium", record);
  EXPECT_EQ(find_app_window_browser(), dir.path() / "chromium");
}

TEST(app_window, without_such_a_browser_the_default_browser_gets_the_plain_address) {
  test::TempDir dir;
  const fs::path record = dir.path() / "record.txt";
  stand_in(dir, "xdg-open", record);
  ScopedPath path(dir.path().string());
  EXPECT_EQ(find_app_window_browser(), std::nullopt);
  open_app_window("http://127.0.0.1:5/?key=ab", 360, 200);
  EXPECT_EQ(wait_for(record), "xdg-open\nhttp://127.0.0.1:5/?key=ab\n");
}

}  // namespace
}  // namespace zs::platform
