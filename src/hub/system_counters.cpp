/*
 * Turns raw counters into the load, memory and host values of a snapshot. CPU times are running
 * totals, so cpu_load() keeps the last sample and works on the difference; all callers share that
 * sample, and each call starts a new interval for the next one. Failed CPU and memory reads are
 * reported and then thrown on, while the other reads pass through unreported.
 */
#include "hub/system_counters.hpp"

#include "json/rounding.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace zs {

namespace {

// Runs one raw read; a failure is reported and passed on.
template <typename Read>
auto reported(const SourceReporter& report, std::string_view what, Read&& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    report(SourceState::failed, std::string(what) + ": " + e.what());
    // A bare throw keeps the original exception type for the caller.
    throw;
  } catch (...) {
    report(SourceState::failed, std::string(what) + " failed");
    throw;
  }
}

}  // namespace

SystemCounters::SystemCounters(RawSystemCounters raw) : raw_(std::move(raw)) {}

double SystemCounters::cpu_load() {
  const platform::CpuTimes now = reported(report_, "CPU times", raw_.cpu_times);
  std::lock_guard lock(cpu_mutex_);
  // The sample is stored even on the first call, which has nothing to compare with.
  const std::optional<platform::CpuTimes> before = std::exchange(last_cpu_, now);
  if (!before) return 0.0;
  // Counters that went backwards (a wrap, a CPU taken offline) count as no time.
  const std::uint64_t total = now.total > before->total ? now.total - before->total : 0;
  const std::uint64_t idle = now.idle > before->idle ? now.idle - before->idle : 0;
  if (total == 0) return 0.0;
  // Total 1000 to 1200 and idle 800 to 950 give 50 busy of 200, so 25.0. Idle growing more than
  // total gives 0 rather than an unsigned wrap.
  const std::uint64_t busy = total > idle ? total - idle : 0;
  const double percent = static_cast<double>(busy) / static_cast<double>(total) * 100.0;
  return std::clamp(round_to(percent, 1), 0.0, 100.0);
}

std::optional<double> SystemCounters::cpu_freq_mhz() { return raw_.cpu_freq_mhz(); }

SystemCounters::Memory SystemCounters::memory() {
  const platform::MemoryBytes raw = reported(report_, "memory", raw_.memory);
  report_(SourceState::ok, "CPU times and memory read");
  Memory m;
  m.total = raw.total;
  // The subtraction is unsigned too, so available above total counts as nothing used.
  m.used = raw.total > raw.available ? raw.total - raw.available : 0;
  // With a total of 0 the percent keeps its default 0, avoiding a division by zero.
  if (m.total > 0) {
    m.percent = round_to(static_cast<double>(m.used) / static_cast<double>(m.total) * 100.0, 1);
  }
  return m;
}

std::string SystemCounters::host_name() { return raw_.host_name(); }

std::string SystemCounters::os() { return raw_.os_name() + " " + raw_.os_release(); }

}  // namespace zs
