#include "hub/rename_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zs {
namespace {

using namespace std::chrono_literals;
using Clock = RenameLimits::Clock;

const Clock::time_point t0{std::chrono::hours(1)};

// How many of `count` renames at `at` from (session, address) go through.
int allowed(RenameLimits& limits, int count, const std::string& session, const std::string& address,
            Clock::time_point at) {
  int ok = 0;
  for (int i = 0; i < count; ++i) ok += limits.allow(session, address, at) ? 1 : 0;
  return ok;
}

TEST(rename_limits, session_and_address_buckets) {
  // Steps of one run: at t0 + `after`, `count` renames from (session, address), `expected` allowed.
  struct Step {
    Clock::duration after;
    const char* session;
    const char* address;
    int count;
    int expected;
    const char* why;
  };
  const std::vector<Step> steps{
      {0ms, "a", "10.0.0.1", 50, 10, "a session's burst is 10"},
      {0ms, "b", "10.0.0.1", 50, 10, "a second session of that address takes the rest of the address's 20"},
      {0ms, "c", "10.0.0.1", 5, 0, "the address is spent: a third session gets nothing"},
      {0ms, "", "10.0.0.1", 5, 0, "nor does an HTTP request from it"},
      {0ms, "d", "10.0.0.2", 50, 10, "another address is untouched"},
      {0ms, "", "10.0.0.3", 50, 20, "HTTP counts against the address only"},
      {100ms, "a", "10.0.0.1", 5, 1, "one token a tenth of a second"},
      {1100ms, "c", "10.0.0.1", 50, 10, "a second later: ten more for the address"},
      {10s, "e", "", 50, 10, "an unknown address is one address of its own"},
      {10s, "f", "", 50, 10, "shared by all whose address is unknown"},
      {10s, "g", "", 50, 0, "and spent like any other"},
  };
  RenameLimits limits;
  for (const auto& s : steps) {
    EXPECT_EQ(allowed(limits, s.count, s.session, s.address, t0 + s.after), s.expected) << s.why;
  }
}

TEST(rename_limits, long_run_rate_is_bounded) {
  // 50 renames a second for 10 s from one session: the burst and 10 a second.
  RenameLimits limits;
  int ok = 0;
  for (int ms = 0; ms < 10'000; ms += 20) ok += limits.allow("s", "10.0.0.1", t0 + std::chrono::milliseconds(ms)) ? 1 : 0;
  EXPECT_GE(ok, 10 + 99);
  EXPECT_LE(ok, 10 + 100);
}

TEST(rename_limits, refusals_are_told_once_in_a_while_with_their_count) {
  std::vector<std::string> lines;
  RenameLimits limits(RENAMES_PER_SESSION, RENAMES_PER_ADDRESS,
                      [&](std::string_view line) { lines.emplace_back(line); }, 60s);
  EXPECT_EQ(allowed(limits, 600, "s", "127.0.0.2", t0), 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Renames refused: 1 past the limit of 10 per second (bursts of 10) per client and 10 per second "
            "(bursts of 20) per address (the last from 127.0.0.2)");
  EXPECT_EQ(allowed(limits, 100, "s", "127.0.0.2", t0 + 30s), 10);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(allowed(limits, 20, "t", "127.0.0.3", t0 + 61s), 10);
  ASSERT_EQ(lines.size(), 2u);
  // The 589 after the first line, the 90 at 30 s and the first refused at 61 s.
  EXPECT_EQ(lines[1],
            "Renames refused: 680 past the limit of 10 per second (bursts of 10) per client and 10 per second "
            "(bursts of 20) per address (the last from 127.0.0.3)");
}

TEST(rename_limits, buckets_of_quiet_clients_are_dropped) {
  RenameLimits limits;
  for (int i = 0; i < 5'000; ++i) {
    const std::string id = std::to_string(i);
    limits.allow("s" + id, "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), t0 + std::chrono::milliseconds(i));
  }
  // Each bucket refills within a tenth of a second: only the latest few are kept.
  EXPECT_LT(limits.sessions_kept(), 1'000u);
  EXPECT_LT(limits.addresses_kept(), 1'000u);

  // A session that ended leaves no bucket behind; a new one with its id starts full.
  EXPECT_EQ(allowed(limits, 20, "ended", "10.2.0.1", t0 + 10s), 10);
  limits.forget_session("ended");
  EXPECT_EQ(allowed(limits, 20, "ended", "10.2.0.2", t0 + 10s), 10);
}

}  // namespace
}  // namespace zs
