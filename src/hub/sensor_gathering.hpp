// Sensor values of one emission, gathered from the MAHM summary, the system counters and the
// fallback chains in a fixed order. Any failure after the summary puts every sensor value
// back to its default; a failing summary read only means there is no summary.
#pragma once

#include "hub/snapshot.hpp"
#include "json/json.hpp"
#include "readers/mahm_reader.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zs {

// The virtual-memory totals of the system counters.
struct SensorMemory {
  double percent = 0;       // physical memory in use, as the counters report it
  std::uint64_t used = 0;   // bytes
  std::uint64_t total = 0;  // bytes
};

// Every source may throw; the gathering decides what a failure means.
struct SensorSources {
  std::function<std::optional<MahmSummary>()> read_all_stats;
  std::function<double()> cpu_load;                         // load since the previous reading
  std::function<boost::asio::awaitable<double>()> get_cpu_temp;  // > 0, or 0 for none
  std::function<std::optional<double>()> cpu_freq_mhz;      // none when the OS reports none
  std::function<SensorMemory()> memory;
  std::function<std::vector<Json>()> get_gpu_stats;
  // Host facts, read when the snapshot is built (not by gather_sensors).
  std::function<std::string()> host_name;
  std::function<std::string()> os;                          // "<name> <release>"
};

// Fills every sensor field of SensorReadings (host facts are left empty). Cancellation of
// the waiting task (operation_aborted) is passed on; every other failure is absorbed.
boost::asio::awaitable<SensorReadings> gather_sensors(SensorSources& sources);

// True for the error that an aborted wait throws when the task is cancelled.
bool is_cancellation(const std::exception_ptr& error);

}  // namespace zs
