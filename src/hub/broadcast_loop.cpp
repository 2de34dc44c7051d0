/*
 * Follows the running processes tick by tick and sends clients a snapshot when one is due. Each
 * pass of broadcast_stats gives the process list to one TickRules object, kept across passes, and
 * awaits emit_snapshot when the rules call for it. Clearing monitoring_active takes effect at the
 * loop's next test, after the current tick and its wait.
 */
#include "hub/broadcast_loop.hpp"

#include "hub/snapshot.hpp"
#include "hub/tick_rules.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>

namespace zs {
namespace {

// Gathers the sensors, updates server_stats and sends the snapshot of this tick. A failure
// from here on drops the rest of the emission; what was already written stays.
boost::asio::awaitable<void> emit_snapshot(BroadcastDeps& deps, const TickResult& tick,
                                           double start_time) {
  // Awaited before the guard is taken: a mutex held across a suspension would block whoever needs
  // it meanwhile.
  SensorReadings readings = co_await gather_sensors(deps.sensors);

  SharedState& state = deps.state;
  {
    std::lock_guard lock(state.guard);
    ServerStats& stats = state.server_stats;
    stats.fps = tick.fps;
    stats.cpu_temp = readings.cpu_temp.value_or(0.0);
    // Only the first GPU counts here, while the snapshot receives them all. An entry without a
    // numeric temperature throws, leaving fps and cpu_temp already updated.
    stats.gpu_temp =
        readings.gpus.empty() ? 0.0 : readings.gpus.front().at("temperature").get<double>();
    stats.clients = static_cast<std::int64_t>(state.connected_clients.size());
    stats.uptime = static_cast<std::int64_t>(deps.clock() - start_time);
    stats.game = tick.game;
  }

  const std::string afterburner_status = deps.afterburner_status();
  readings.hostname = deps.sensors.host_name();
  readings.os = deps.sensors.os();
  const Json snapshot = build_periodic_snapshot(readings, tick, state.fps_smoothing.load(),
                                                state.client_count(), afterburner_status);
  deps.emit(snapshot);
}

}  // namespace

double steady_clock_seconds() {
  using seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

boost::asio::awaitable<void> broadcast_stats(BroadcastDeps deps) {
  SharedState& state = deps.state;
  state.monitoring_active = true;
  const double start_time = deps.clock();
  {
    std::lock_guard lock(state.guard);
    state.server_stats.status = "Running";
  }
  TickRules rules;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);

  while (state.monitoring_active.load()) {
    // Carried out of the handler because C++ allows no co_await inside a catch block; the wait
    // below must follow a failed tick too.
    std::exception_ptr failure;
    try {
      const double now = deps.clock();
      std::vector<ProcessRecord> processes = deps.latest_processes();
      std::optional<std::int64_t> foreground;
      try {
        foreground = deps.foreground_pid();
      } catch (...) {
        // no foreground rule on this tick
      }
      const TickResult tick =
          rules.tick(now, std::move(processes), foreground, state.fps_smoothing.load());
      if (rules.emission_due(now)) co_await emit_snapshot(deps, tick, start_time);
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed tick is dropped and the loop goes on; only cancellation ends it.
    if (failure && is_cancellation(failure)) std::rethrow_exception(failure);

    // Counted from the end of the work: a tick of 20 ms with a 100 ms interval starts passes about
    // 120 ms apart.
    timer.expires_after(deps.tick_interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace zs
