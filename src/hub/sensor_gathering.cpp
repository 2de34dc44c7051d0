#include "hub/sensor_gathering.hpp"

#include "json/rounding.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <utility>

namespace zs {
namespace {

// A summary value counts only when it is there and not zero.
void take_nonzero(std::optional<double>& target, const std::optional<double>& value) {
  if (value && *value != 0) target = *value;
}

}  // namespace

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

boost::asio::awaitable<SensorReadings> gather_sensors(SensorSources& sources) {
  std::optional<MahmSummary> summary;
  try {
    summary = sources.read_all_stats();
  } catch (...) {
    // no summary: temperature from the chain, clock from the counters, power 0
  }

  SensorReadings readings;
  std::exception_ptr failure;
  try {
    readings.cpu_load = sources.cpu_load();
    if (summary) {
      take_nonzero(readings.cpu_temp, summary->cpu_temp);
      take_nonzero(readings.cpu_freq, summary->cpu_clock);
      take_nonzero(readings.cpu_power, summary->cpu_power);
    }
    if (!readings.cpu_temp) {
      // The chain answers 0 when no source has a temperature: that stays the default.
      const double temp = co_await sources.get_cpu_temp();
      if (temp != 0) readings.cpu_temp = temp;
    }
    if (!readings.cpu_freq) {
      if (const auto freq = sources.cpu_freq_mhz()) readings.cpu_freq = round_to(*freq, 0);
    }
    const SensorMemory memory = sources.memory();
    readings.memory_percent = memory.percent;
    readings.memory_used_bytes = memory.used;
    readings.memory_total_bytes = memory.total;
    readings.gpus = sources.get_gpu_stats();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (is_cancellation(failure)) std::rethrow_exception(failure);
    // One failing source spoils the whole reading: every value goes back to its default.
    readings = SensorReadings{};
  }
  co_return readings;
}

}  // namespace zs
