// The process of the foreground window, against a real window of another program (needs the
// test session's X server: Wine makes no window without a display).
#include "platform/foreground.hpp"

#include <gtest/gtest.h>

#include "support/windows_programs.hpp"

#include <chrono>
#include <string>

namespace zs::platform {
namespace {

using namespace std::chrono_literals;

// The answer once it equals `want`, else the last one, polled for at most 10 s.
std::optional<std::int64_t> foreground_becomes(std::optional<std::int64_t> want) {
  std::optional<std::int64_t> got;
  for (int i = 0; i < 200; ++i) {
    got = foreground_process_id();
    if (got == want) break;
    Sleep(50);
  }
  return got;
}

TEST(foreground, a_shown_game_window_gives_its_process) {
  test::win::StartedProgram game(test::win::test_program("fake_game_window"),
                                 {L"Zelvaro Test Game " + std::to_wstring(GetCurrentProcessId()), L"60"});
  const auto ready = game.read_until("ready", 30s);
  ASSERT_TRUE(ready.has_value()) << game.seen();
  const auto pid = static_cast<std::int64_t>(game.pid());
  EXPECT_EQ(*ready, "ready " + std::to_string(pid));
  EXPECT_EQ(foreground_becomes(pid), pid);

  game.terminate();
  const auto after = foreground_becomes(std::nullopt);
  EXPECT_NE(after, pid);
}

}  // namespace
}  // namespace zs::platform
