#include "shell/server_restarts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zs {
namespace {

using namespace std::chrono_literals;
using time_point = ServerRestarts::time_point;

// One step of a life: the server serves from `at`, or fails at `at`; what the failure gives.
struct Step {
  bool fails;
  std::chrono::milliseconds at;
  std::optional<std::chrono::milliseconds> wait;  // expected of a failure; none: give up
  int in_a_row;
};

TEST(server_restarts, schedule_reset_and_give_up) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const time_point t0{};
  const std::vector<Case> cases = {
      {"waits double, then it gives up after five starts",
       {{false, 0ms, {}, 0},
        {true, 10s, 1s, 1},
        {false, 11s, {}, 1},
        {true, 12s, 2s, 2},
        {false, 14s, {}, 2},
        {true, 15s, 4s, 3},
        {false, 19s, {}, 3},
        {true, 20s, 8s, 4},
        {false, 28s, {}, 4},
        {true, 29s, 16s, 5},
        {false, 45s, {}, 5},
        {true, 46s, std::nullopt, 6}}},
      {"a start that fails counts like a run that fails",
       {{false, 0ms, {}, 0},
        {true, 1s, 1s, 1},
        {true, 2s, 2s, 2},  // listening failed: never served
        {true, 4s, 4s, 3},
        {false, 8s, {}, 3},
        {true, 9s, 8s, 4}}},
      {"a run that served a minute starts the count over",
       {{false, 0ms, {}, 0},
        {true, 1s, 1s, 1},
        {false, 2s, {}, 1},
        {true, 3s, 2s, 2},
        {false, 5s, {}, 2},
        {true, 65s, 1s, 1},  // served exactly the good run
        {false, 66s, {}, 1},
        {true, 67s, 2s, 2}}},
      {"a long time failed (never serving) does not start the count over",
       {{false, 0ms, {}, 0},
        {true, 1s, 1s, 1},
        {true, 3600s, 2s, 2}}},
  };
  for (const auto& c : cases) {
    ServerRestarts restarts;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (!s.fails) {
        restarts.serving(t0 + s.at);
      } else {
        EXPECT_EQ(restarts.failed(t0 + s.at), s.wait) << c.name << ", step " << i;
      }
      EXPECT_EQ(restarts.failures_in_a_row(), s.in_a_row) << c.name << ", step " << i;
    }
  }
}

TEST(server_restarts, the_wait_stops_at_its_cap) {
  RestartPolicy policy;
  policy.first_wait = 3s;
  policy.longest_wait = 10s;
  policy.most_in_a_row = 40;
  ServerRestarts restarts(policy);
  const std::vector<std::chrono::milliseconds> expected = {3s, 6s, 10s, 10s, 10s};
  time_point now{};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    now += 1s;
    EXPECT_EQ(restarts.failed(now), expected[i]) << i;
  }
  // Far on, no overflow: still the cap, and the give-up after the last start.
  for (int i = 5; i < 40; ++i) ASSERT_EQ(restarts.failed(now), 10s) << i;
  EXPECT_EQ(restarts.failed(now), std::nullopt);
}

TEST(server_restarts, no_starts_at_all) {
  RestartPolicy policy;
  policy.most_in_a_row = 0;
  ServerRestarts restarts(policy);
  restarts.serving(time_point{});
  EXPECT_EQ(restarts.failed(time_point{} + 1h), std::nullopt);
}

}  // namespace
}  // namespace zs
