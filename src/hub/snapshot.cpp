/*
 * Turns one set of gathered sensor readings, plus the followed or fastest game, into the JSON
 * object sent to clients. Both builders share the helpers for memory, GPUs and host facts, so
 * those parts look alike in either form. The periodic builder takes its game from the tick rules'
 * result, while the on-request one picks it from the process list itself. Nothing is kept between
 * calls.
 */
#include "hub/snapshot.hpp"

#include "json/rounding.hpp"
#include "readers/game_name.hpp"

#include <string>

namespace zs {
namespace {

// A supplied value keeps its real form; a missing one is the whole number 0.
Json sensor_value(const std::optional<double>& value) {
  // Both branches are wrapped in Json on purpose: a plain conditional over a double and 0 would
  // convert the 0 to a real, and clients could no longer tell a default from a supplied value.
  return value ? Json(*value) : Json(0);
}

Json ram_record(const SensorReadings& readings) {
  Json ram = Json::object();
  ram["percent"] = sensor_value(readings.memory_percent);
  ram["used_gb"] = bytes_to_gib(readings.memory_used_bytes);
  ram["total_gb"] = bytes_to_gib(readings.memory_total_bytes);
  return ram;
}

Json gpu_list(const SensorReadings& readings) {
  Json gpus = Json::array();
  for (const auto& gpu : readings.gpus) gpus.push_back(gpu);
  return gpus;
}

Json system_record(const SensorReadings& readings) {
  Json system = Json::object();
  system["hostname"] = readings.hostname;
  system["os"] = readings.os;
  return system;
}

}  // namespace

// The cast makes the division real, so the fraction survives until rounding: 1600000000 bytes is
// 1.49 GiB and gives 1.5.
double bytes_to_gib(std::uint64_t bytes) {
  return round_to(static_cast<double>(bytes) / 1073741824.0, 1);
}

// The test also keeps zero out of the division, since a stale game arrives here with a rate of 0.
// A rate of 144 gives 6.94.
Json frame_time_ms(int fps) {
  return fps > 0 ? Json(round_to(1000.0 / fps, 2)) : Json(0);
}

Json build_periodic_snapshot(const SensorReadings& readings, const TickResult& tick,
                             bool fps_smoothing, std::size_t client_count,
                             std::string_view afterburner_status) {
  Json cpu = Json::object();
  cpu["load"] = sensor_value(readings.cpu_load);
  cpu["temp"] = sensor_value(readings.cpu_temp);
  cpu["freq"] = sensor_value(readings.cpu_freq);
  cpu["power"] = sensor_value(readings.cpu_power);

  Json snapshot = Json::object();
  snapshot["cpu"] = std::move(cpu);
  snapshot["ram"] = ram_record(readings);
  snapshot["gpus"] = gpu_list(readings);
  snapshot["fps"] = tick.fps;
  snapshot["frame_time"] = frame_time_ms(tick.fps);
  snapshot["fps_smoothing"] = fps_smoothing;
  // Tells whether a process is followed, not whether it still presents: after the staleness rule
  // it can be true beside an fps of 0.
  snapshot["rtss_connected"] = tick.selected.has_value();
  snapshot["game"] = tick.game;
  snapshot["game_id"] = tick.game_id;
  snapshot["afterburner_status"] = std::string(afterburner_status);
  snapshot["system"] = system_record(readings);
  snapshot["client_count"] = client_count;
  snapshot["game_executable"] = tick.selected ? tick.selected->executable : std::string();
  return snapshot;
}

Json build_on_request_snapshot(const SensorReadings& readings,
                               const std::vector<ProcessRecord>& processes, bool fps_smoothing,
                               std::size_t client_count, std::string_view afterburner_status) {
  // Highest rate first with equal rates in the reader's order: the first record of the
  // greatest rate, which is what a stable sort by rate, descending, puts in front.
  const ProcessRecord* fastest = nullptr;
  // The strict comparison keeps the earlier of two equal rates: with 60, 144, 144 the second entry
  // wins. No minimum rate applies here, unlike in the tick rules, so even a lone process at 0 is
  // chosen.
  for (const auto& process : processes)
    if (!fastest || process.fps > fastest->fps) fastest = &process;

  Json cpu = Json::object();
  cpu["load"] = sensor_value(readings.cpu_load);
  cpu["temp"] = sensor_value(readings.cpu_temp);
  cpu["freq"] = sensor_value(readings.cpu_freq);

  Json snapshot = Json::object();
  snapshot["cpu"] = std::move(cpu);
  snapshot["ram"] = ram_record(readings);
  snapshot["gpus"] = gpu_list(readings);
  snapshot["fps"] = fastest ? fastest->fps : 0;
  snapshot["fps_smoothing"] = fps_smoothing;
  snapshot["rtss_connected"] = fastest != nullptr;
  snapshot["game"] = fastest ? fastest->name : std::string();
  snapshot["game_id"] = fastest ? unicode_lower(fastest->name) : std::string();
  snapshot["afterburner_status"] = std::string(afterburner_status);
  snapshot["system"] = system_record(readings);
  snapshot["client_count"] = client_count;
  snapshot["game_executable"] = fastest ? fastest->executable : std::string();
  return snapshot;
}

}  // namespace zs
