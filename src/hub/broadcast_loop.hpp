// broadcast_stats: the task on the server thread's event loop that follows the game being
// played ten times a second and sends the periodic snapshot about every 0.5 s. It runs while
// monitoring_active stays true; nothing that fails inside a tick ends it.
#pragma once

#include "hub/sensor_gathering.hpp"
#include "hub/shared_state.hpp"
#include "json/json.hpp"
#include "readers/process_record.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zs {

// Seconds on the monotonic clock: the loop clock.
double steady_clock_seconds();

struct BroadcastDeps {
  explicit BroadcastDeps(SharedState& shared) : state(shared) {}

  SharedState& state;
  std::function<double()> clock = steady_clock_seconds;
  // The live processes with their rates (the frame-rate reader's get_latest_processes).
  std::function<std::vector<ProcessRecord>()> latest_processes;
  // Owner of the foreground window; none or a throw skips the foreground rule for the tick.
  std::function<std::optional<std::int64_t>()> foreground_pid;
  SensorSources sensors;
  std::function<std::string()> afterburner_status;
  // Sends `hardware_update` with the snapshot to every client; sent once it is queued.
  std::function<void(const Json& snapshot)> emit;
  std::chrono::steady_clock::duration tick_interval = std::chrono::milliseconds(100);
};

boost::asio::awaitable<void> broadcast_stats(BroadcastDeps deps);

}  // namespace zs
