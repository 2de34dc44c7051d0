// The system counters as the snapshot uses them: CPU load since the previous reading, current
// CPU clock, memory in use, host name and OS. The raw values come from the platform layer
// (its kernel text parsed by readers/procfs), or from the functions a test hands in; a failing
// raw call or parse throws through unchanged.
#pragma once

#include "common/source_status.hpp"
#include "platform/system_counters.hpp"
#include "readers/procfs.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zs {

struct RawSystemCounters {
  std::function<platform::CpuTimes()> cpu_times = [] { return cpu_times_of(platform::read_cpu_times()); };
  std::function<std::optional<double>()> cpu_freq_mhz = [] {
    return cpu_freq_mhz_of(platform::read_cpu_freq());
  };
  std::function<platform::MemoryBytes()> memory = [] { return memory_of(platform::read_memory()); };
  std::function<std::string()> host_name = platform::host_name;
  std::function<std::string()> os_name = platform::os_name;
  std::function<std::string()> os_release = platform::os_release;
};

class SystemCounters {
 public:
  struct Memory {
    double percent = 0;       // in use, rounded to 1 decimal
    std::uint64_t used = 0;   // total - available, bytes
    std::uint64_t total = 0;  // bytes
  };

  explicit SystemCounters(RawSystemCounters raw = {});

  // Where the counters say how their reads go ("system_counters"): the CPU times and memory
  // read (ok) or a read failing (failed, with its text). Set before the first read.
  void set_reporter(SourceReporter report) { report_ = std::move(report); }

  // Percent of CPU time busy since the previous call, rounded to 1 decimal, within 0..100;
  // 0.0 on the first call and when no time has passed.
  double cpu_load();
  // Mean current clock in MHz as the OS reports it; empty when it reports none.
  std::optional<double> cpu_freq_mhz();
  Memory memory();
  std::string host_name();
  // Name and release joined by one space: "Linux 6.1.0-18-amd64", "Windows 10".
  std::string os();

 private:
  RawSystemCounters raw_;
  SourceReporter report_;
  std::mutex cpu_mutex_;
  std::optional<platform::CpuTimes> last_cpu_;  // under cpu_mutex_
};

}  // namespace zs
