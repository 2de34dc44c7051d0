#include "hub/snapshot.hpp"
#include "readers/game_name.hpp"

#include "hub/tick_rules.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zs {
namespace {

TickResult followed(std::string name, int fps) {
  TickResult t;
  t.selected = ProcessRecord{42, name, fps, 1000, 1};
  t.fps = fps;
  t.game = name;
  t.game_id = unicode_lower(name);
  return t;
}

TEST(snapshot, wire_text_keeps_key_order_and_number_forms) {
  SensorReadings r;
  r.cpu_load = 12.5;
  r.cpu_temp = 36.0;
  r.cpu_freq = 3600.0;
  r.memory_percent = 41.2;
  r.memory_used_bytes = std::uint64_t{1} << 33;
  r.memory_total_bytes = std::uint64_t{1} << 34;
  r.gpus = {Json::parse(R"({"id":"0","name":"GPU 1","temperature":55.0})")};
  r.hostname = "rig";
  r.os = "Windows 10";
  const Json s = build_periodic_snapshot(r, followed("Cyberpunk 2077", 60), true, 2, "ok");
  EXPECT_EQ(json::to_wire(s),
            R"({"cpu":{"load":12.5,"temp":36.0,"freq":3600.0,"power":0},)"
            R"("ram":{"percent":41.2,"used_gb":8.0,"total_gb":16.0},)"
            R"("gpus":[{"id":"0","name":"GPU 1","temperature":55.0}],)"
            R"("fps":60,"frame_time":16.67,"fps_smoothing":true,"rtss_connected":true,)"
            R"("game":"Cyberpunk 2077","game_id":"cyberpunk 2077","afterburner_status":"ok",)"
            R"("system":{"hostname":"rig","os":"Windows 10"},"client_count":2})");
}

TEST(snapshot, defaults_and_no_game) {
  const Json s = build_periodic_snapshot(SensorReadings{}, TickResult{}, false, 0, "ok");
  EXPECT_EQ(json::to_wire(s),
            R"({"cpu":{"load":0,"temp":0,"freq":0,"power":0},)"
            R"("ram":{"percent":0,"used_gb":0.0,"total_gb":0.0},"gpus":[],)"
            R"("fps":0,"frame_time":0,"fps_smoothing":false,"rtss_connected":false,)"
            R"("game":"","game_id":"","afterburner_status":"ok",)"
            R"("system":{"hostname":"","os":""},"client_count":0})");
}

TEST(snapshot, supplied_zero_stays_real) {
  SensorReadings r;
  r.cpu_load = 0.0;
  r.memory_percent = 0.0;
  const Json s = build_periodic_snapshot(r, TickResult{}, true, 0, "ok");
  EXPECT_EQ(json::to_wire(s["cpu"]), R"({"load":0.0,"temp":0,"freq":0,"power":0})");
  EXPECT_EQ(json::to_wire(s["ram"]["percent"]), "0.0");
}

TEST(snapshot, frame_time_from_fps) {
  const std::vector<std::pair<int, std::string>> cases = {
      {60, "16.67"}, {144, "6.94"}, {1, "1000.0"}, {6, "166.67"}, {0, "0"}};
  for (const auto& [fps, wire] : cases) EXPECT_EQ(json::to_wire(frame_time_ms(fps)), wire) << fps;
}

TEST(snapshot, bytes_to_gib_one_decimal) {
  const std::vector<std::pair<std::uint64_t, double>> cases = {
      {std::uint64_t{1} << 34, 16.0},
      {0, 0.0},
      {(std::uint64_t{1} << 30) * 3 / 2, 1.5},
      {17'042'505'728, 15.9},  // 15.8720... GiB
      {(std::uint64_t{1} << 30) / 4, 0.2},  // 0.25: tie to even
  };
  for (const auto& [bytes, gib] : cases) EXPECT_EQ(bytes_to_gib(bytes), gib) << bytes;
}

TEST(snapshot, stale_game_keeps_name_with_zero_rate) {
  TickRules rules;
  const ProcessRecord game{42, "Doom", 60, 5000, 1};
  rules.tick(100.0, {game}, std::nullopt, true);
  const TickResult stale = rules.tick(102.5, {game}, std::nullopt, true);
  const Json s = build_periodic_snapshot(SensorReadings{}, stale, true, 1, "ok");
  EXPECT_EQ(s["fps"], 0);
  EXPECT_EQ(json::to_wire(s["frame_time"]), "0");
  EXPECT_EQ(s["rtss_connected"], true);
  EXPECT_EQ(s["game"], "Doom");
  EXPECT_EQ(s["game_id"], "doom");
}

}  // namespace
}  // namespace zs
