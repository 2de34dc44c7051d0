// Raw system counters as the OS reports them. Where the OS call gives numbers (Windows) they
// come back as numbers; where it gives the text of a kernel file (Linux /proc and /sys) the
// text comes back as read, and readers/procfs parses it. Conversion to percentages and GiB
// lives in hub/system_counters. Each call throws std::system_error (naming the call) when the
// OS refuses, except where an absent value is part of the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zs::platform {

struct CpuTimes {
  std::uint64_t idle = 0;   // idle time (Linux: idle + iowait), any unit
  std::uint64_t total = 0;  // all time, same unit
};

struct MemoryBytes {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

// The content of a kernel file as read.
using KernelText = std::string;

// The current clock's files: one cpufreq scaling_cur_freq per core that has a cpufreq driver
// (kHz), else /proc/cpuinfo (none when it cannot be read either).
struct CpuFreqTexts {
  std::vector<KernelText> scaling_cur_freq;
  std::optional<KernelText> cpuinfo;
};

// /proc/stat on Linux.
using CpuTimesReport = std::variant<CpuTimes, KernelText>;
// Mean MHz over the cores, none when the OS reports none; CpuFreqTexts on Linux.
using CpuFreqReport = std::variant<std::optional<double>, CpuFreqTexts>;
// /proc/meminfo on Linux.
using MemoryReport = std::variant<MemoryBytes, KernelText>;

CpuTimesReport read_cpu_times();
CpuFreqReport read_cpu_freq();
MemoryReport read_memory();
std::string host_name();
// e.g. "Linux" / "6.1.0-18-amd64", "Windows" / "10".
std::string os_name();
std::string os_release();

}  // namespace zs::platform
