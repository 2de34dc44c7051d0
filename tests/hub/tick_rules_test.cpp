#include "hub/tick_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zs {
namespace {

// A record whose sample time is left at 0 is given a fresh one (the tick's time in ms), so
// only the staleness cases have to think about it.
ProcessRecord proc(std::int64_t pid, std::string name, int fps, std::int64_t time = 0) {
  return ProcessRecord{pid, std::move(name), fps, time, 1, ""};
}

// The input of one tick and the outcome expected from it. The table fills the fields by position,
// so a change in their order has to be carried into each row.
struct Step {
  double now;
  std::vector<ProcessRecord> processes;
  std::optional<std::int64_t> foreground;
  bool smoothing;
  // Empty when nothing is to be selected; such rows expect 0 fps and an empty game name as well.
  std::optional<std::int64_t> pid;  // expected selection
  // The rate after the staleness, spike and averaging rules, so it can differ from the rate in the
  // process list.
  int fps;
  std::string game;
};

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores only.
struct SequenceCase {
  std::string name;
  std::vector<Step> steps;
};

// Lets GoogleTest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const SequenceCase& c) { return os << c.name; }

constexpr auto none = std::nullopt;
constexpr bool off = false;
constexpr bool on = true;

std::vector<SequenceCase> sequence_cases() {
  std::vector<SequenceCase> cases = {
      {"fastest_locked_then_foreground_moves_lock",
       {{100.0, {proc(1, "a.exe", 120), proc(2, "b.exe", 60)}, none, off, 1, 120, "a.exe"},
        {100.1, {proc(1, "a.exe", 120), proc(2, "b.exe", 60)}, 2, off, 2, 60, "b.exe"},
        // the foreground game stays followed while listed, below 5 fps too
        {100.2, {proc(1, "a.exe", 120), proc(2, "b.exe", 3)}, none, off, 2, 3, "b.exe"},
        // a foreground process below 5 fps does not take the lock
        {100.3, {proc(1, "a.exe", 120), proc(2, "b.exe", 3), proc(3, "c.exe", 4)}, 3, off, 2, 3,
         "b.exe"},
        {100.4, {proc(1, "a.exe", 120), proc(2, "b.exe", 3)}, 1, off, 1, 120, "a.exe"}}},
      {"followed_game_leaves_another_active_switches_same_tick",
       {{100.0, {proc(1, "a.exe", 100), proc(2, "b.exe", 50)}, none, off, 1, 100, "a.exe"},
        {100.1, {proc(2, "b.exe", 50)}, none, off, 2, 50, "b.exe"},
        // b now holds the lock: a returning does not take it back
        {100.2, {proc(1, "a.exe", 100), proc(2, "b.exe", 50)}, none, off, 2, 50, "b.exe"}}},
      {"followed_game_returns_within_lock_expiry_at_any_rate",
       {{100.0, {proc(1, "a.exe", 100), proc(2, "b.exe", 3)}, none, off, 1, 100, "a.exe"},
        {100.1, {proc(2, "b.exe", 3)}, none, off, none, 0, ""},
        // exactly 3.0 s after the lock was last confirmed: it still holds
        {103.0, {proc(2, "b.exe", 3)}, none, off, none, 0, ""},
        {103.05, {proc(1, "a.exe", 2), proc(2, "b.exe", 3)}, none, off, 1, 2, "a.exe"}}},
      {"expired_lock_needs_an_active_rate",
       {{100.0, {proc(1, "a.exe", 100)}, none, off, 1, 100, "a.exe"},
        {100.1, {}, none, off, none, 0, ""},
        {103.1, {proc(2, "b.exe", 3)}, none, off, none, 0, ""},
        {103.2, {proc(1, "a.exe", 4)}, none, off, none, 0, ""},
        {103.3, {proc(1, "a.exe", 5)}, none, off, 1, 5, "a.exe"}}},
      {"five_fps_is_active_four_is_not",
       {{100.0, {proc(1, "a.exe", 4)}, none, off, none, 0, ""},
        {100.1, {proc(1, "a.exe", 4)}, 1, off, none, 0, ""},
        {100.2, {proc(1, "a.exe", 5)}, none, off, 1, 5, "a.exe"}}},
      {"equal_rates_keep_reader_order",
       {{100.0, {proc(7, "x.exe", 60), proc(3, "y.exe", 60)}, none, off, 7, 60, "x.exe"}}},
      {"same_name_selects_the_faster",
       {{100.0, {proc(1, "game", 30), proc(2, "game", 90)}, none, off, 2, 90, "game"},
        {100.1, {proc(1, "game", 90), proc(2, "game", 30)}, none, off, 1, 90, "game"},
        // the foreground pid names the slower one, but the lock follows the name
        {100.2, {proc(1, "game", 90), proc(2, "game", 30)}, 2, off, 1, 90, "game"}}},
      {"spike_after_start_replaced_by_last_rate",
       {{100.0, {proc(1, "a", 100)}, none, on, 1, 100, "a"},
        {100.1, {proc(1, "a", 100)}, none, on, 1, 100, "a"},
        {100.2, {proc(1, "a", 2001)}, none, on, 1, 100, "a"}}},
      {"exactly_2000_accepted",
       {{100.0, {proc(1, "a", 100)}, none, on, 1, 100, "a"},
        {100.1, {proc(1, "a", 2000)}, none, on, 1, 1050, "a"}}},
      {"first_spike_accepted_then_repeated",
       {{100.0, {proc(1, "a", 2001)}, none, on, 1, 2001, "a"},
        {100.1, {proc(1, "a", 3000)}, none, on, 1, 2001, "a"},
        {100.2, {proc(1, "a", 2500)}, none, on, 1, 2001, "a"},
        {100.3, {proc(1, "a", 1000)}, none, on, 1, 1750, "a"}}},  // 7003 / 4
      {"mean_fraction_cut_off",
       {{100.0, {proc(1, "a", 59)}, none, on, 1, 59, "a"},
        {100.1, {proc(1, "a", 60)}, none, on, 1, 59, "a"}}},
      {"smoothing_off_passes_spikes_and_leaves_history",
       {{100.0, {proc(1, "a", 100)}, none, on, 1, 100, "a"},
        {100.1, {proc(1, "a", 5000)}, none, off, 1, 5000, "a"},
        {100.2, {proc(1, "a", 40)}, none, off, 1, 40, "a"},
        // history is [100, 100]; the spike rule still compares with 100
        {100.3, {proc(1, "a", 100)}, none, on, 1, 100, "a"},
        {100.4, {proc(1, "a", 2500)}, none, on, 1, 100, "a"}}},
      {"history_spans_other_games",
       {{100.0, {proc(1, "a", 100)}, none, on, 1, 100, "a"},
        {100.1, {proc(2, "b", 50)}, none, on, 2, 75, "b"}}},
      {"unchanged_sample_time_goes_stale",
       {{100.0, {proc(1, "a", 60, 5000)}, none, off, 1, 60, "a"},
        {102.0, {proc(1, "a", 60, 5000)}, none, off, 1, 60, "a"},  // exactly 2.0 s: fresh
        {102.1, {proc(1, "a", 60, 5000)}, none, off, 1, 0, "a"},
        {102.2, {proc(1, "a", 60, 5100)}, none, off, 1, 60, "a"}}},
  };

  // A long list of equal rates: the first in reader order wins.
  SequenceCase order{"stable_order_in_long_lists", {{100.0, {}, none, off, 100, 60, "p100"}}};
  for (int k = 100; k < 124; ++k) {
    // Appended, not inserted at the front: GCC 12 takes such an insert for an overlapping copy (-Wrestrict).
    std::string name = "p";
    name += std::to_string(k);
    order.steps[0].processes.push_back(proc(k, std::move(name), 60));
  }
  cases.push_back(std::move(order));

  // The history holds 20 samples: one 2000 followed by 10s leaves the mean at the 21st tick.
  SequenceCase window{"history_holds_twenty", {}};
  window.steps.push_back({100.0, {proc(1, "a", 2000)}, none, on, 1, 2000, "a"});
  for (int k = 1; k <= 20; ++k) {
    const int expected = k < 20 ? (2000 + 10 * k) / (k + 1) : 10;
    window.steps.push_back({100.0 + 0.1 * k, {proc(1, "a", 10)}, none, on, 1, expected, "a"});
  }
  cases.push_back(std::move(window));
  return cases;
}

class tick_rules_sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(tick_rules_sequence, selection_and_rate) {
  // One object for the whole sequence; a new one per step would lose the lock and the history that
  // the later steps rely on.
  TickRules rules;
  int index = 0;
  // Taken by value because the sample times are filled in below, while the parameter itself is
  // const.
  for (Step step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++) + " at " + std::to_string(step.now));
    // Gives unmarked records a time that moves with the clock. Left at 0, the time would never
    // change and the rate would drop to 0 once more than 2 s had passed, as in the lock expiry
    // cases.
    for (auto& p : step.processes)
      if (p.time == 0) p.time = std::llround(step.now * 1000);
    const TickResult r = rules.tick(step.now, step.processes, step.foreground, step.smoothing);
    if (step.pid) {
      // An ASSERT, since the next line dereferences the selection and must not run when it is
      // empty.
      ASSERT_TRUE(r.selected.has_value());
      EXPECT_EQ(r.selected->process_id, *step.pid);
    } else {
      EXPECT_FALSE(r.selected.has_value());
    }
    EXPECT_EQ(r.fps, step.fps);
    EXPECT_EQ(r.game, step.game);
  }
}

INSTANTIATE_TEST_SUITE_P(tick_rules, tick_rules_sequence, ::testing::ValuesIn(sequence_cases()),
                         [](const auto& info) { return info.param.name; });

// The id is lowered beyond ASCII, Cyrillic and accented Latin letters included, while the
// displayed name keeps its case.
TEST(tick_rules, game_id_is_lower_cased_name) {
  TickRules rules;
  const TickResult r = rules.tick(100.0, {proc(1, "Ведьмак ÉPOQUE", 60, 1)}, std::nullopt, true);
  EXPECT_EQ(r.game, "Ведьмак ÉPOQUE");
  EXPECT_EQ(r.game_id, "ведьмак époque");
}

// A true answer itself restarts the interval, as no other call is made in between: after 100.5,
// 100.99 is only 0.49 s later and not due, but 101.0 is, since exactly half a second counts. A
// late answer at 101.75 is due just once.
TEST(tick_rules, emission_due_every_half_second) {
  TickRules rules;
  const std::vector<std::pair<double, bool>> ticks = {
      {100.0, true}, {100.1, false}, {100.4, false}, {100.5, true},
      {100.75, false}, {100.99, false}, {101.0, true}, {101.75, true}};
  for (const auto& [now, due] : ticks) EXPECT_EQ(rules.emission_due(now), due) << "at " << now;
}

}  // namespace
}  // namespace zs
