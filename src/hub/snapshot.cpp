#include "hub/snapshot.hpp"

#include "json/rounding.hpp"

#include <string>

namespace zs {
namespace {

// A supplied value keeps its real form; a missing one is the whole number 0.
Json sensor_value(const std::optional<double>& value) {
  return value ? Json(*value) : Json(0);
}

}  // namespace

double bytes_to_gib(std::uint64_t bytes) {
  return round_to(static_cast<double>(bytes) / 1073741824.0, 1);
}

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

  Json ram = Json::object();
  ram["percent"] = sensor_value(readings.memory_percent);
  ram["used_gb"] = bytes_to_gib(readings.memory_used_bytes);
  ram["total_gb"] = bytes_to_gib(readings.memory_total_bytes);

  Json system = Json::object();
  system["hostname"] = readings.hostname;
  system["os"] = readings.os;

  Json snapshot = Json::object();
  snapshot["cpu"] = std::move(cpu);
  snapshot["ram"] = std::move(ram);
  snapshot["gpus"] = Json::array();
  for (const auto& gpu : readings.gpus) snapshot["gpus"].push_back(gpu);
  snapshot["fps"] = tick.fps;
  snapshot["frame_time"] = frame_time_ms(tick.fps);
  snapshot["fps_smoothing"] = fps_smoothing;
  snapshot["rtss_connected"] = tick.selected.has_value();
  snapshot["game"] = tick.game;
  snapshot["game_id"] = tick.game_id;
  snapshot["afterburner_status"] = std::string(afterburner_status);
  snapshot["system"] = std::move(system);
  snapshot["client_count"] = client_count;
  return snapshot;
}

}  // namespace zs
