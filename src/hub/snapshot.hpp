// The snapshot that clients receive as `hardware_update`: the periodic form every client gets,
// and the on-request form one client asks for. A sensor value that a source supplied is sent as
// a real (36.0), one that fell back to its default as the whole number 0; used_gb and total_gb
// are always reals. After `client_count` both forms carry `game_executable`: the executable
// name of the game they name, as the frame-rate source reported it ("" when none), which a
// client needs to give that game a name of its own (`set_game_name`). It is the last key, so
// clients that read only the others are not disturbed.
#pragma once

#include "hub/tick_rules.hpp"
#include "json/json.hpp"
#include "readers/process_record.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

struct SensorReadings {
  std::optional<double> cpu_load;
  std::optional<double> cpu_temp;
  std::optional<double> cpu_freq;   // MHz, already rounded where the gathering rounds it
  std::optional<double> cpu_power;
  std::optional<double> memory_percent;
  std::uint64_t memory_used_bytes = 0;
  std::uint64_t memory_total_bytes = 0;
  std::vector<Json> gpus;
  std::string hostname;
  std::string os;                   // name and release, joined by one space
};

// Bytes to GiB (2^30), rounded to 1 decimal.
double bytes_to_gib(std::uint64_t bytes);

// 1000 / fps rounded to 2 decimals as a real when fps > 0, else the whole number 0.
Json frame_time_ms(int fps);

Json build_periodic_snapshot(const SensorReadings& readings, const TickResult& tick,
                             bool fps_smoothing, std::size_t client_count,
                             std::string_view afterburner_status);

// The on-request form: the periodic keys without `frame_time` and without CPU `power`
// (`readings.cpu_power` is not used). The game is the fastest of `processes`, the first one
// among equal rates; `rtss_connected` is true exactly when the list is not empty.
Json build_on_request_snapshot(const SensorReadings& readings,
                               const std::vector<ProcessRecord>& processes, bool fps_smoothing,
                               std::size_t client_count, std::string_view afterburner_status);

}  // namespace zs
