/*
 * Builds snapshots from hand-filled sensor readings and checks their serialized text, because
 * number forms (0 against 0.0) and key order are part of what is tested. The periodic form takes
 * its game from a TickResult, made by hand or by running TickRules, and the on-request form picks
 * its game straight from a process list. Full-text cases pin the whole layout of each form; the
 * others check single fields, the rounding helpers, and how ties, stale samples and empty input
 * come out.
 */
#include "hub/snapshot.hpp"
#include "readers/game_name.hpp"

#include "hub/tick_rules.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zs {
namespace {

// Keeps the record and the result consistent: the same rate goes into both, and the id is the
// lower-cased name. The name is copied into the record, not moved, because the two lines below
// still read it.
TickResult followed(std::string name, int fps, std::string executable = "Game.exe") {
  TickResult t;
  t.selected = ProcessRecord{42, name, fps, 1000, 1, std::move(executable)};
  t.fps = fps;
  t.game = name;
  t.game_id = unicode_lower(name);
  return t;
}

// cpu_power is left unset here, so power appears as a plain 0 beside readings that keep their
// decimal point, such as 36.0. The expected text is one string: the compiler joins the adjacent
// raw literals, so a comma missing at the end of one piece changes the whole text.
TEST(snapshot, wire_text_keeps_key_order_and_number_forms) {
  SensorReadings r;
  r.cpu_load = 12.5;
  r.cpu_temp = 36.0;
  r.cpu_freq = 3600.0;
  r.memory_percent = 41.2;
  // 2^33 bytes divided by 2^30 is 8.0 and 2^34 gives 16.0, so the expected sizes involve no
  // rounding.
  r.memory_used_bytes = std::uint64_t{1} << 33;
  r.memory_total_bytes = std::uint64_t{1} << 34;
  r.gpus = {Json::parse(R"({"id":"0","name":"GPU 1","temperature":55.0})")};
  r.hostname = "rig";
  r.os = "Windows 10";
  const Json s = build_periodic_snapshot(r, followed("Cyberpunk 2077", 60, "Cyberpunk2077.exe"), true, 2, "ok");
  EXPECT_EQ(json::to_wire(s),
            R"({"cpu":{"load":12.5,"temp":36.0,"freq":3600.0,"power":0},)"
            R"("ram":{"percent":41.2,"used_gb":8.0,"total_gb":16.0},)"
            R"("gpus":[{"id":"0","name":"GPU 1","temperature":55.0}],)"
            R"("fps":60,"frame_time":16.67,"fps_smoothing":true,"rtss_connected":true,)"
            R"("game":"Cyberpunk 2077","game_id":"cyberpunk 2077","afterburner_status":"ok",)"
            R"("system":{"hostname":"rig","os":"Windows 10"},"client_count":2,)"
            R"("game_executable":"Cyberpunk2077.exe"})");
}

// Readings that were never set come out as the integer 0, but used_gb and total_gb come out as
// 0.0. With no selected process, rtss_connected is false.
TEST(snapshot, defaults_and_no_game) {
  const Json s = build_periodic_snapshot(SensorReadings{}, TickResult{}, false, 0, "ok");
  EXPECT_EQ(json::to_wire(s),
            R"({"cpu":{"load":0,"temp":0,"freq":0,"power":0},)"
            R"("ram":{"percent":0,"used_gb":0.0,"total_gb":0.0},"gpus":[],)"
            R"("fps":0,"frame_time":0,"fps_smoothing":false,"rtss_connected":false,)"
            R"("game":"","game_id":"","afterburner_status":"ok",)"
            R"("system":{"hostname":"","os":""},"client_count":0,"game_executable":""})");
}

// A reading that was set to 0.0 must stay distinguishable from one that is missing: load was
// supplied and prints 0.0, while temp was not and prints 0. Comparing the text is what tells the
// two apart.
TEST(snapshot, supplied_zero_stays_real) {
  SensorReadings r;
  r.cpu_load = 0.0;
  r.memory_percent = 0.0;
  const Json s = build_periodic_snapshot(r, TickResult{}, true, 0, "ok");
  EXPECT_EQ(json::to_wire(s["cpu"]), R"({"load":0.0,"temp":0,"freq":0,"power":0})");
  EXPECT_EQ(json::to_wire(s["ram"]["percent"]), "0.0");
}

TEST(snapshot, frame_time_from_fps) {
  // The value is 1000 / fps rounded to two decimals: 1000 / 144 = 6.944 gives 6.94 and 1000 / 6 =
  // 166.667 gives 166.67. A whole result keeps one decimal, as 1000.0, and a rate of 0 gives the
  // integer 0 instead of a division.
  const std::vector<std::pair<int, std::string>> cases = {
      {60, "16.67"}, {144, "6.94"}, {1, "1000.0"}, {6, "166.67"}, {0, "0"}};
  for (const auto& [fps, wire] : cases) EXPECT_EQ(json::to_wire(frame_time_ms(fps)), wire) << fps;
}

TEST(snapshot, bytes_to_gib_one_decimal) {
  // The uint64_t operand keeps the arithmetic in 64 bits; shifting a 32-bit 1 by 34 would be
  // undefined, and 3 * 2^30 does not fit a signed 32-bit integer.
  const std::vector<std::pair<std::uint64_t, double>> cases = {
      {std::uint64_t{1} << 34, 16.0},
      {0, 0.0},
      {(std::uint64_t{1} << 30) * 3 / 2, 1.5},
      {17'042'505'728, 15.9},  // 15.8720... GiB
      {(std::uint64_t{1} << 30) / 4, 0.2},  // 0.25: tie to even
  };
  // The comparison is exact, so the helper must return the very double the one-decimal literal
  // stands for; 0.25 has to become 0.2, where rounding halves up would give 0.3.
  for (const auto& [bytes, gib] : cases) EXPECT_EQ(bytes_to_gib(bytes), gib) << bytes;
}

TEST(snapshot, stale_game_keeps_name_with_zero_rate) {
  TickRules rules;
  const ProcessRecord game{42, "Doom", 60, 5000, 1, ""};
  // This tick's result is dropped, but the call is needed: it makes the rules see sample time 5000
  // at 100.0. The next tick finds the same sample time 2.5 s later, past the 2.0 s for which a
  // sample counts as fresh. Without this call the second tick would be the first sight of the
  // sample and report 60.
  rules.tick(100.0, {game}, std::nullopt, true);
  const TickResult stale = rules.tick(102.5, {game}, std::nullopt, true);
  const Json s = build_periodic_snapshot(SensorReadings{}, stale, true, 1, "ok");
  EXPECT_EQ(s["fps"], 0);
  EXPECT_EQ(json::to_wire(s["frame_time"]), "0");
  // Staleness zeroes only the rate and the frame time; the process is still selected, so the
  // connection flag and both names stay.
  EXPECT_EQ(s["rtss_connected"], true);
  EXPECT_EQ(s["game"], "Doom");
  EXPECT_EQ(s["game_id"], "doom");
}

TEST(on_request_snapshot, wire_text_has_no_frame_time_nor_power) {
  SensorReadings r;
  r.cpu_load = 7.0;
  r.cpu_temp = 48.5;
  // Three decimals go in and three come out: the frequency is passed on without rounding.
  r.cpu_freq = 3591.734;
  r.cpu_power = 65.0;  // never sent in this form
  r.memory_percent = 50.0;
  r.memory_used_bytes = std::uint64_t{1} << 33;
  r.memory_total_bytes = std::uint64_t{1} << 34;
  r.hostname = "rig";
  r.os = "Windows 10";
  // The first entry is slower and the last one ties at 144, so the expected game proves both the
  // choice by highest rate and the tie going to the earlier entry. The accented capital checks
  // that the id is lower-cased beyond ASCII.
  const std::vector<ProcessRecord> processes{{7, "Launcher", 30, 1000, 1, "Launcher.exe"},
                                             {8, "ÉLDEN Ring", 144, 1000, 1, "ÉLDENRing.exe"},
                                             {9, "Second", 144, 1000, 1, "Second.exe"}};
  const Json s = build_on_request_snapshot(r, processes, true, 3, "ok");
  EXPECT_EQ(json::to_wire(s),
            R"({"cpu":{"load":7.0,"temp":48.5,"freq":3591.734},)"
            R"("ram":{"percent":50.0,"used_gb":8.0,"total_gb":16.0},"gpus":[],)"
            R"("fps":144,"fps_smoothing":true,"rtss_connected":true,)"
            R"("game":"ÉLDEN Ring","game_id":"élden ring","afterburner_status":"ok",)"
            R"("system":{"hostname":"rig","os":"Windows 10"},"client_count":3,)"
            R"("game_executable":"ÉLDENRing.exe"})");
}

TEST(on_request_snapshot, game_from_the_process_list) {
  struct Case {
    std::vector<ProcessRecord> processes;
    int fps;
    bool rtss_connected;
    std::string game;
  };
  // A listed process is enough for rtss_connected, even at 0 fps; only the empty list gives false
  // and an empty name.
  const std::vector<Case> cases{
      {{}, 0, false, ""},
      // a rate the broadcast loop would not select by itself still counts here
      {{{5, "Slow", 3, 1000, 1, ""}}, 3, true, "Slow"},
      {{{5, "Idle", 0, 1000, 1, ""}}, 0, true, "Idle"},
      // equal rates keep the reader's order
      {{{1, "First", 60, 1000, 1, ""}, {2, "Second", 60, 1000, 1, ""}}, 60, true, "First"},
  };
  for (const auto& c : cases) {
    const Json s = build_on_request_snapshot(SensorReadings{}, c.processes, false, 0, "ok");
    EXPECT_EQ(s["fps"], c.fps) << c.game;
    EXPECT_EQ(s["rtss_connected"], c.rtss_connected) << c.game;
    EXPECT_EQ(s["game"], c.game);
    EXPECT_EQ(s["game_id"], unicode_lower(c.game));
  }
  // The full text for empty input shows that power and frame_time are left out as keys, not sent
  // as zeros.
  EXPECT_EQ(json::to_wire(build_on_request_snapshot(SensorReadings{}, {}, false, 0, "ok")),
            R"({"cpu":{"load":0,"temp":0,"freq":0},)"
            R"("ram":{"percent":0,"used_gb":0.0,"total_gb":0.0},"gpus":[],)"
            R"("fps":0,"fps_smoothing":false,"rtss_connected":false,)"
            R"("game":"","game_id":"","afterburner_status":"ok",)"
            R"("system":{"hostname":"","os":""},"client_count":0,"game_executable":""})");
}

// The executable of the game a snapshot names, for renaming it: the followed process's in the
// periodic form (kept while its samples are stale), the fastest process's on request, and ""
// whenever no game is named.
TEST(snapshot, game_executable_belongs_to_the_named_game) {
  EXPECT_EQ(build_periodic_snapshot({}, followed("Elden Ring", 60, "eldenring.exe"), true, 1, "ok")["game_executable"],
            "eldenring.exe");
  EXPECT_EQ(build_periodic_snapshot({}, TickResult{}, true, 1, "ok")["game_executable"], "");

  // Same stale sequence as above, now with an executable: the second tick is 2.5 s after the first
  // with an unchanged sample time.
  TickRules rules;
  const ProcessRecord game{42, "Doom", 60, 5000, 1, "DOOMx64vk.exe"};
  rules.tick(100.0, {game}, std::nullopt, true);
  const Json stale = build_periodic_snapshot({}, rules.tick(102.5, {game}, std::nullopt, true), true, 1, "ok");
  EXPECT_EQ(stale["fps"], 0);
  EXPECT_EQ(stale["game_executable"], "DOOMx64vk.exe");

  // Fast and Tied share 90 fps, so the earlier one must win. Its upper-case extension shows that
  // the executable keeps its spelling, unlike game_id.
  const std::vector<ProcessRecord> processes{{1, "Slow", 20, 1000, 1, "slow.exe"},
                                             {2, "Fast", 90, 1000, 1, "Fast.EXE"},
                                             {3, "Tied", 90, 1000, 1, "tied.exe"}};
  EXPECT_EQ(build_on_request_snapshot({}, processes, true, 1, "ok")["game_executable"], "Fast.EXE");
  EXPECT_EQ(build_on_request_snapshot({}, {}, true, 1, "ok")["game_executable"], "");

  // The last key of both forms, right after client_count.
  for (const Json& s : {build_periodic_snapshot({}, TickResult{}, true, 1, "ok"),
                        build_on_request_snapshot({}, processes, true, 1, "ok")}) {
    std::vector<std::string> keys;
    for (const auto& item : s.items()) keys.push_back(item.key());
    // Stops the test before the index below: with fewer than two keys, size() - 2 would wrap
    // around to a huge unsigned value.
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "client_count");
    EXPECT_EQ(keys.back(), "game_executable");
  }
}

}  // namespace
}  // namespace zs
