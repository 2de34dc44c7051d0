// Linux system counters from their procfs / sysfs text: the aggregate "cpu" line of
// /proc/stat (jiffies), MemTotal and MemAvailable of /proc/meminfo (kB), the "cpu MHz" lines
// of /proc/cpuinfo and one cpufreq scaling_cur_freq file (kHz). Malformed text throws
// std::runtime_error; the only empty value is "no cpu MHz line" in parse_cpuinfo_mhz.
//
// The parsers are defined in this header because the Linux platform layer (below the readers
// in the link order) calls them.
#pragma once

#include "platform/system_counters.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zs::procfs_detail {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

inline std::uint64_t to_u64(std::string_view field, std::string_view what) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || ec != std::errc{} || ptr != field.data() + field.size()) {
    throw std::runtime_error(std::string(what) + ": not a whole number: '" + std::string(field) + "'");
  }
  return value;
}

inline double to_double(std::string_view field, std::string_view what) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || ec != std::errc{} || ptr != field.data() + field.size()) {
    throw std::runtime_error(std::string(what) + ": not a number: '" + std::string(field) + "'");
  }
  return value;
}

}  // namespace zs::procfs_detail

namespace zs {

// "cpu  user nice system idle iowait irq softirq steal guest guest_nice": idle = idle + iowait;
// total = user + nice + system + idle + iowait + irq + softirq + steal (guest time is already
// counted in user, guest_nice in nice). Older kernels stop after fewer fields (at least 4).
inline platform::CpuTimes parse_proc_stat_cpu(std::string_view text) {
  using namespace procfs_detail;
  for (std::string_view line : lines(text)) {
    if (line.substr(0, 4) != "cpu " && line.substr(0, 4) != "cpu\t") continue;
    line.remove_prefix(3);
    std::uint64_t f[8] = {};
    std::size_t n = 0;
    while (true) {
      line = trim(line);
      if (line.empty()) break;
      std::size_t end = 0;
      while (end < line.size() && !is_blank(line[end])) ++end;
      const std::uint64_t v = to_u64(line.substr(0, end), "/proc/stat cpu line");
      if (n < 8) f[n] = v;
      ++n;
      line.remove_prefix(end);
    }
    if (n < 4) throw std::runtime_error("/proc/stat cpu line: fewer than 4 fields");
    platform::CpuTimes t;
    t.idle = f[3] + f[4];
    t.total = f[0] + f[1] + f[2] + f[3] + f[4] + f[5] + f[6] + f[7];
    return t;
  }
  throw std::runtime_error("/proc/stat: no aggregate cpu line");
}

// "MemTotal:  16384 kB" and "MemAvailable:  8192 kB", converted to bytes.
inline platform::MemoryBytes parse_meminfo(std::string_view text) {
  using namespace procfs_detail;
  std::optional<std::uint64_t> total, available;
  for (std::string_view line : lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    if (key != "MemTotal" && key != "MemAvailable") continue;
    std::string_view value = trim(line.substr(colon + 1));
    if (value.size() >= 2 && value.substr(value.size() - 2) == "kB") {
      value = trim(value.substr(0, value.size() - 2));
    } else {
      throw std::runtime_error("/proc/meminfo " + std::string(key) + ": no kB unit");
    }
    const std::uint64_t bytes = to_u64(value, "/proc/meminfo") * 1024;
    (key == "MemTotal" ? total : available) = bytes;
  }
  if (!total) throw std::runtime_error("/proc/meminfo: no MemTotal");
  if (!available) throw std::runtime_error("/proc/meminfo: no MemAvailable");
  return {*total, *available};
}

// Mean of the "cpu MHz : 2400.000" lines, one per logical CPU; empty when there is none
// (architectures whose cpuinfo has no clock).
inline std::optional<double> parse_cpuinfo_mhz(std::string_view text) {
  using namespace procfs_detail;
  double sum = 0;
  std::size_t count = 0;
  for (std::string_view line : lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim(line.substr(0, colon)) != "cpu MHz") continue;
    sum += to_double(trim(line.substr(colon + 1)), "/proc/cpuinfo cpu MHz");
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

// The content of one cpufreq/scaling_cur_freq file: the core's current clock in kHz.
inline std::uint64_t parse_cpufreq_khz(std::string_view text) {
  return procfs_detail::to_u64(procfs_detail::trim(text), "scaling_cur_freq");
}

}  // namespace zs
