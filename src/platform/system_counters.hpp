// Raw system counters as the OS reports them; conversion to percentages and GiB lives in
// hub/system_counters. Each call throws std::system_error (naming the call) when the OS
// refuses, except where an absent value is part of the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zs::platform {

struct CpuTimes {
  std::uint64_t idle = 0;   // idle time (Linux: idle + iowait), any unit
  std::uint64_t total = 0;  // all time, same unit
};

struct MemoryBytes {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

CpuTimes read_cpu_times();
// Current CPU frequency in MHz (mean over the cores); empty when the OS reports none.
std::optional<double> read_cpu_freq_mhz();
MemoryBytes read_memory();
std::string host_name();
// e.g. "Linux" / "6.1.0-18-amd64", "Windows" / "10".
std::string os_name();
std::string os_release();

}  // namespace zs::platform
