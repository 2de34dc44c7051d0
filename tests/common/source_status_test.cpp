/*
 * Runs SourceBoard on clocks supplied by the tests, so the time kept with each status can be
 * checked exactly, and SourceReporter as a handle tied to one name on the board. Reports go in
 * through the board or a reporter and are read back as whole SourceStatus values from list().
 */
#include "common/source_status.hpp"

#include <gtest/gtest.h>

namespace zs {
namespace {

TEST(source_board, lists_every_source_in_order_and_moves_since_only_when_the_state_changes) {
  // The board's clock captures now by reference, so assigning now moves the board's time between
  // reports.
  std::int64_t now = 1000;
  SourceBoard board([&] { return now; });
  auto all = board.list();
  ASSERT_EQ(all.size(), SOURCE_NAMES.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name, SOURCE_NAMES[i]);
    EXPECT_EQ(all[i].state, SourceState::absent);
    EXPECT_EQ(all[i].since, 1000);
  }

  now = 1010;
  board.report("rtss", SourceState::ok, "shared memory found");
  now = 1020;
  board.report("rtss", SourceState::ok, "shared memory found, 2 programs");
  now = 1030;
  board.report("mangohud", SourceState::failed, "no log");
  all = board.list();
  // The second ok report at 1020 replaces the detail, yet since stays 1010, when the state last
  // changed. Index 1 and back() rely on the order of SOURCE_NAMES.
  EXPECT_EQ(all[1], (SourceStatus{"rtss", SourceState::ok, "shared memory found, 2 programs", 1010}));
  EXPECT_EQ(all.back(), (SourceStatus{"mangohud", SourceState::failed, "no log", 1030}));

  now = 1040;
  board.report("rtss", SourceState::absent, "gone");
  EXPECT_EQ(board.list()[1].since, 1040);
}

TEST(source_board, state_names_are_those_of_the_route) {
  EXPECT_EQ(source_state_name(SourceState::ok), "ok");
  EXPECT_EQ(source_state_name(SourceState::absent), "absent");
  EXPECT_EQ(source_state_name(SourceState::failed), "failed");
  EXPECT_EQ(source_state_name(SourceState::needs_permission), "needs_permission");
  EXPECT_EQ(source_state_name(SourceState::not_applicable), "not_applicable");
}

}  // namespace
}  // namespace zs

namespace zs {
namespace {

TEST(source_reporter, reports_to_its_own_line_and_an_empty_one_reports_nothing) {
  SourceBoard board([] { return std::int64_t{3}; }, {"acpi", "rtss"});
  const SourceReporter acpi(board, "acpi");
  // A copied reporter still writes to the line of the original.
  const SourceReporter copy = acpi;
  copy(SourceState::ok, "CPU temperature read");
  EXPECT_EQ(board.list()[0], (SourceStatus{"acpi", SourceState::ok, "CPU temperature read", 3}));
  EXPECT_EQ(board.list()[1].detail, "not checked yet");
  // A default-constructed reporter has no board: it tests false, and calling it does nothing.
  const SourceReporter none;
  EXPECT_FALSE(none);
  none(SourceState::failed, "ignored");
  EXPECT_EQ(board.list().size(), 2u);
}

}  // namespace
}  // namespace zs
