// Linux system counters from their procfs / sysfs text: the aggregate "cpu" line of
// /proc/stat (jiffies), MemTotal and MemAvailable of /proc/meminfo (kB), the "cpu MHz" lines
// of /proc/cpuinfo and one cpufreq scaling_cur_freq file (kHz). Malformed text throws
// std::runtime_error; the only empty value is "no cpu MHz line" in parse_cpuinfo_mhz.
// The platform layer hands this text over as read; the *_of functions turn any report of it,
// text or numbers, into the values.
#pragma once

#include "platform/system_counters.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zs {

// "cpu  user nice system idle iowait irq softirq steal guest guest_nice": idle = idle + iowait;
// total = user + nice + system + idle + iowait + irq + softirq + steal (guest time is already
// counted in user, guest_nice in nice). Older kernels stop after fewer fields (at least 4).
platform::CpuTimes parse_proc_stat_cpu(std::string_view text);

// "MemTotal:  16384 kB" and "MemAvailable:  8192 kB", converted to bytes.
platform::MemoryBytes parse_meminfo(std::string_view text);

// Mean of the "cpu MHz : 2400.000" lines, one per logical CPU; empty when there is none
// (architectures whose cpuinfo has no clock).
std::optional<double> parse_cpuinfo_mhz(std::string_view text);

// The content of one cpufreq/scaling_cur_freq file: the core's current clock in kHz.
std::uint64_t parse_cpufreq_khz(std::string_view text);

// The values of a platform report: numbers as they are, kernel text parsed as above.
platform::CpuTimes cpu_times_of(const platform::CpuTimesReport& report);
platform::MemoryBytes memory_of(const platform::MemoryReport& report);
// The mean over the cpufreq files in MHz when there are any, else that of the cpuinfo text;
// none when there is neither or the cpuinfo text has no clock.
std::optional<double> cpu_freq_mhz_of(const platform::CpuFreqReport& report);

}  // namespace zs
