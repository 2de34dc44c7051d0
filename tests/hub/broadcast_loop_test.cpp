/*
 * Runs the broadcast_stats coroutine on a real io_context with fake sensors, a fake process list
 * and a fake clock, and looks at the snapshots it emits and the server stats it leaves in
 * SharedState. The process list fake drives the run: each call counts a tick, may clear
 * monitoring_active and moves the clock on. Tests replace single dependencies before run() to make
 * one step fail, then tell from the tick count, the snapshots and the stats how far each tick got.
 * Completion is reported through finished and loop_error.
 */
#include "hub/broadcast_loop.hpp"

#include "json/json.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zs {
namespace {

namespace asio = boost::asio;

// The loop on a real io_context with a fake clock: every tick moves the clock 0.125 s on
// (an exact binary step, so every fourth tick emits), and the tick numbered `last_tick`
// clears monitoring_active.
struct LoopHarness {
  SharedState state;
  double clock = 1000.0;
  int ticks = 0;
  // Clearing the flag happens in the middle of a tick, and that tick still runs to its end. The
  // default of 1 therefore gives one complete tick with one snapshot.
  int last_tick = 1;
  std::vector<ProcessRecord> processes = {{1, "Doom", 120, 0, 1, ""}, {2, "Quake", 60, 0, 1, ""}};
  std::vector<Json> snapshots;
  bool finished = false;
  std::exception_ptr loop_error;
  // Built from state, so it has to be declared after it. The callbacks set in the constructor
  // capture this, so a harness must stay where it was constructed.
  BroadcastDeps deps{state};

  LoopHarness() {
    deps.clock = [this] { return clock; };
    // The clock moves before the list is returned, so a later clock read in the same tick is 0.125
    // s ahead of the tick's start. In a test that replaces this callback, ticks and time advance
    // only if the replacement calls it.
    deps.latest_processes = [this] {
      ++ticks;
      if (ticks >= last_tick) state.monitoring_active = false;
      // The stamps go on a copy made before the clock moves, so the samples carry the time the
      // tick began.
      auto list = processes;
      for (auto& p : list) p.time = static_cast<std::int64_t>(clock * 1000);  // fresh samples
      clock += 0.125;
      return list;
    };
    deps.foreground_pid = [] { return std::optional<std::int64_t>{}; };
    deps.sensors.read_all_stats = [] { return std::optional<MahmSummary>{}; };
    deps.sensors.cpu_load = [] { return 17.0; };
    deps.sensors.get_cpu_temp = []() -> asio::awaitable<double> { co_return 0.0; };
    deps.sensors.cpu_freq_mhz = [] { return std::optional<double>{3000.4}; };
    deps.sensors.memory = [] {
      return SensorMemory{50.0, std::uint64_t{1} << 33, std::uint64_t{1} << 34};
    };
    deps.sensors.get_gpu_stats = [] { return std::vector<Json>{}; };
    deps.sensors.host_name = [] { return std::string("rig"); };
    deps.sensors.os = [] { return std::string("Windows 10"); };
    deps.afterburner_status = [] { return std::string("ok"); };
    deps.emit = [this](const Json& s) { snapshots.push_back(s); };
    // The real sleep between ticks is kept short; the emission interval is measured on the fake
    // clock, not on this.
    deps.tick_interval = std::chrono::milliseconds(1);
  }

  void run(asio::io_context& io) {
    asio::co_spawn(io, broadcast_stats(deps), [this](std::exception_ptr e) {
      finished = true;
      loop_error = e;
    });
    // The time limit keeps a loop that never ends from hanging the test; finished then stays
    // false.
    io.run_for(std::chrono::seconds(10));
  }
  void run() {
    asio::io_context io;
    run(io);
  }
};

TEST(broadcast_loop, first_tick_emits_and_cleared_flag_ends_loop) {
  LoopHarness h;
  // Here the flag is cleared from the emit callback, and last_tick is set out of reach so that the
  // process list cannot clear it first.
  h.deps.emit = [&h](const Json& s) {
    h.snapshots.push_back(s);
    h.state.monitoring_active = false;
  };
  h.last_tick = 100;
  h.run();
  ASSERT_TRUE(h.finished);
  EXPECT_FALSE(h.loop_error);
  EXPECT_EQ(h.ticks, 1);
  ASSERT_EQ(h.snapshots.size(), 1u);
  const Json& s = h.snapshots[0];
  // The frequency is rounded, 3000.4 to 3000.0, and the missing temperature is written as the
  // integer 0, so the wire text is compared rather than the numeric values.
  EXPECT_EQ(json::to_wire(s["cpu"]), R"({"load":17.0,"temp":0,"freq":3000.0,"power":0})");
  EXPECT_EQ(s["fps"], 120);
  EXPECT_EQ(s["game"], "Doom");
  EXPECT_EQ(s["game_id"], "doom");
  EXPECT_EQ(s["rtss_connected"], true);
  EXPECT_EQ(s["system"]["os"], "Windows 10");
}

TEST(broadcast_loop, emits_every_half_second_and_keeps_server_stats) {
  LoopHarness h;
  h.last_tick = 21;  // loop times 1000.0 .. 1002.5
  h.state.connected_clients = {"a", "b"};
  h.run();
  ASSERT_TRUE(h.finished);
  EXPECT_EQ(h.ticks, 21);
  EXPECT_EQ(h.snapshots.size(), 6u);  // ticks 0, 4, 8, 12, 16, 20
  EXPECT_EQ(h.snapshots.back()["client_count"], 2);
  const ServerStats stats = h.state.stats();
  EXPECT_EQ(stats.status, "Running");
  EXPECT_EQ(stats.fps, 120);
  EXPECT_EQ(stats.game, "Doom");
  EXPECT_EQ(stats.gpu_temp, 0.0);
  EXPECT_EQ(stats.cpu_temp, 0.0);
  EXPECT_EQ(stats.clients, 2);
  EXPECT_EQ(stats.uptime, 2);  // clock read at 1002.625
}

TEST(broadcast_loop, sensor_failure_still_emits_with_defaults) {
  LoopHarness h;
  // One failing sensor call resets the whole sensor group: the CPU load becomes 0 although its own
  // fake still returns 17.0. The frame rate and game come from the process list and are
  // unaffected.
  h.deps.sensors.memory = []() -> SensorMemory { throw std::runtime_error("no counters"); };
  h.run();
  ASSERT_EQ(h.snapshots.size(), 1u);
  const Json& s = h.snapshots[0];
  EXPECT_EQ(json::to_wire(s["cpu"]), R"({"load":0,"temp":0,"freq":0,"power":0})");
  EXPECT_EQ(json::to_wire(s["ram"]), R"({"percent":0,"used_gb":0.0,"total_gb":0.0})");
  EXPECT_EQ(s["fps"], 120);
  EXPECT_EQ(s["game"], "Doom");
}

TEST(broadcast_loop, gpu_temperature_from_first_record) {
  LoopHarness h;
  h.deps.sensors.get_gpu_stats = [] {
    // The records are deliberately out of id order: the temperature comes from the first position
    // in the list, not from the record with id "0".
    return std::vector<Json>{Json::parse(R"({"id":"1","temperature":61.0})"),
                             Json::parse(R"({"id":"0","temperature":40.0})")};
  };
  h.run();
  EXPECT_EQ(h.state.stats().gpu_temp, 61.0);
  ASSERT_EQ(h.snapshots.size(), 1u);
  EXPECT_EQ(h.snapshots[0]["gpus"].size(), 2u);
}

// A failure after the sensors drops the rest of the tick: the fields of server_stats written
// before it stay, no snapshot goes out, and the loop goes on.
TEST(broadcast_loop, failures_drop_the_tick_not_the_loop) {
  struct Case {
    std::string name;
    std::function<void(LoopHarness&)> break_it;
    std::size_t snapshots;  // over 8 ticks (emissions due at ticks 0 and 4)
    std::int64_t stats_fps;
    std::string stats_game;
  };
  const std::vector<Case> cases = {
      {"emit_throws_once",
       [](LoopHarness& h) {
         // Only one snapshot remains because the failed emission at tick 0 still counts for the
         // interval. The next is due at tick 4; a retry at tick 1 would lead to a second snapshot
         // at tick 5.
         h.deps.emit = [&h, n = 0](const Json& s) mutable {
           if (n++ == 0) throw std::runtime_error("send failed");
           h.snapshots.push_back(s);
         };
       },
       1, 120, "Doom"},
      {"process_list_throws_twice",
       [](LoopHarness& h) {
         // A copy of the original callback is needed because the member is overwritten on the next
         // line. It is called before the throw so that failed ticks still count and move the
         // clock.
         auto inner = h.deps.latest_processes;
         h.deps.latest_processes = [&h, inner, n = 0]() mutable {
           auto list = inner();
           if (n++ < 2) throw std::runtime_error("no list");
           return list;
         };
       },
       2, 120, "Doom"},  // tick 2 emits (0.25 s after nothing), then tick 6
      {"host_name_throws",
       [](LoopHarness& h) {
         // The stats keep their values although no snapshot goes out, which shows that they are
         // written before the host name is read.
         h.deps.sensors.host_name = []() -> std::string { throw std::runtime_error("no host"); };
       },
       0, 120, "Doom"},
      {"gpu_record_without_temperature",
       [](LoopHarness& h) {
         h.deps.sensors.get_gpu_stats = [] { return std::vector<Json>{Json::parse("{}")}; };
       },
       0, 120, ""},  // fps and cpu_temp written, game not reached
      {"foreground_throws",
       [](LoopHarness& h) {
         // A failed foreground lookup costs nothing: both emissions happen and the game is still
         // found, as when no foreground process is reported.
         h.deps.foreground_pid = []() -> std::optional<std::int64_t> {
           throw std::runtime_error("no window");
         };
       },
       2, 120, "Doom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHarness h;
    h.last_tick = 8;
    c.break_it(h);
    h.run();
    ASSERT_TRUE(h.finished);
    EXPECT_FALSE(h.loop_error);
    EXPECT_EQ(h.ticks, 8);
    EXPECT_EQ(h.snapshots.size(), c.snapshots);
    const ServerStats stats = h.state.stats();
    EXPECT_EQ(stats.fps, c.stats_fps);
    EXPECT_EQ(stats.game, c.stats_game);
  }
}

TEST(broadcast_loop, foreground_process_is_followed) {
  LoopHarness h;
  // Process 2 has the lower frame rate, 60 against 120, so the result can only come from following
  // the foreground process.
  h.deps.foreground_pid = [] { return std::optional<std::int64_t>{2}; };
  h.run();
  ASSERT_EQ(h.snapshots.size(), 1u);
  EXPECT_EQ(h.snapshots[0]["game"], "Quake");
  EXPECT_EQ(h.snapshots[0]["fps"], 60);
}

TEST(broadcast_loop, cancellation_is_not_caught) {
  LoopHarness h;
  h.last_tick = 100;
  h.deps.tick_interval = std::chrono::hours(1);  // only the cancellation can end the sleep
  asio::io_context io;
  asio::cancellation_signal cancel;
  h.deps.emit = [&](const Json& s) {
    h.snapshots.push_back(s);
    // Posted rather than emitted directly, because this callback runs inside the coroutine. The
    // posted handler gets its turn once the loop is suspended in its sleep, which the cancellation
    // then interrupts.
    asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  };
  asio::co_spawn(io, broadcast_stats(h.deps),
                 asio::bind_cancellation_slot(cancel.slot(), [&h](std::exception_ptr e) {
                   h.finished = true;
                   h.loop_error = e;
                 }));
  io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(h.finished);
  // Unlike the failures that only drop a tick, the aborted sleep must leave the coroutine as an
  // exception. Treating it as one more failed tick would keep the loop running after its
  // cancellation.
  ASSERT_TRUE(h.loop_error);
  try {
    std::rethrow_exception(h.loop_error);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_EQ(h.ticks, 1);
}

}  // namespace
}  // namespace zs
