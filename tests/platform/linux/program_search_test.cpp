/*
 * Covers the search for a program by name, then child reads with a time limit. The search tests
 * build scripts in temporary folders and swap PATH for their own duration, so what the machine has
 * installed plays no part. The read tests start their programs by absolute path and tell a timeout
 * from the end of output.
 */
#include "platform/child_process.hpp"
#include "platform/program_search.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// A shell script in `dir` with the given permissions.
fs::path script_file(const test::TempDir& dir, const std::string& name, fs::perms perms) {
  const fs::path p = dir.write(name, std::string_view("#!/bin/sh\nexit 0\n"));
  // Permissions are set explicitly after the write, since the execute bit is what the search tests
  // vary.
  fs::permissions(p, perms);
  return p;
}

// Sets PATH for one test and puts the old value back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    // An unset PATH and an empty one are different states, so a variable that was absent is
    // removed again.
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

constexpr auto kExec = fs::perms::owner_all;
constexpr auto kNoExec = fs::perms::owner_read | fs::perms::owner_write;

TEST(program_search, first_executable_regular_file_on_path) {
  test::TempDir a, b, c;
  script_file(a, "tool", kNoExec);                // not executable: passed over
  fs::create_directory(b.path() / "tool");  // a directory: passed over
  const fs::path wanted = script_file(c, "tool", kExec);
  const test::TempDir d;
  script_file(d, "tool", kExec);                  // later on PATH: never reached
  // Order matters: the two entries that must be passed over come first, then the match, then a
  // second match that would win if the search did not stop.
  ScopedPath path(a.path().string() + ":" + b.path().string() + ":" + c.path().string() + ":" +
                  d.path().string());
  EXPECT_EQ(find_program("tool"), wanted);
  EXPECT_EQ(find_program("no-such-tool"), std::nullopt);
  EXPECT_EQ(find_program(""), std::nullopt);
}

TEST(program_search, name_with_a_slash_is_a_path) {
  test::TempDir dir;
  const fs::path tool = script_file(dir, "tool", kExec);
  script_file(dir, "plain", kNoExec);
  // With no usable folder on PATH, a hit can come just from the name itself being taken as a path.
  ScopedPath path("/nonexistent");
  EXPECT_EQ(find_program(tool.string()), tool);
  EXPECT_EQ(find_program((dir.path() / "plain").string()), std::nullopt);
}

TEST(child_process, read_for_gives_none_while_the_child_is_silent) {
  auto silent = start_child_process("/bin/sleep", {"30"});
  char buffer[64];
  // No value means the time ran out with the output still open; 0 is kept for the end of output.
  EXPECT_EQ(silent->read_for(buffer, 50ms), std::nullopt);
  EXPECT_EQ(silent->wait_for(0ms), std::nullopt);  // untouched by the timeout
  silent->terminate();
  // The child's end closes its output, so this returns 0 without using up the 5 seconds.
  EXPECT_EQ(silent->read_for(buffer, 5s), std::optional<std::size_t>(0));
}

TEST(child_process, read_for_returns_output_and_end) {
  auto child = start_child_process("/bin/sh", {"-c", "printf 'abc'"});
  char buffer[64];
  std::string out;
  // Output may arrive in pieces, so they are joined until a read gives 0. The bound keeps a fault
  // from looping for long.
  for (int i = 0; i < 100; ++i) {
    const auto n = child->read_for(buffer, 5s);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(child->wait_for(5s), 0);
}

}  // namespace
}  // namespace zs::platform
