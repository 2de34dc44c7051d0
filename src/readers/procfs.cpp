/*
 * Turns the CPU time, memory and clock reports of the platform layer into plain values. The *_of
 * functions dispatch on the alternative a report holds: numbers pass through unchanged, kernel
 * text goes to the matching parser. The parsers work on views cut from the caller's text and hand
 * numeric fields to to_u64 or to_double, which throw on bad input. Nothing is kept between calls.
 */
#include "readers/procfs.hpp"

#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace zs {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A newline is stripped only at the back, enough for a file's closing line break. The result is a
// view into s.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The views point into text, so the text must outlive them. A closing newline adds no empty line:
// "a\nb\n" gives two lines, while a blank line in the middle comes out as an empty view.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The whole field must be consumed: "12x", "-1", an empty field and a value beyond 64 bits all
// throw. `what` names the source in the message.
std::uint64_t to_u64(std::string_view field, std::string_view what) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || ec != std::errc{} || ptr != field.data() + field.size()) {
    throw std::runtime_error(std::string(what) + ": not a whole number: '" + std::string(field) + "'");
  }
  return value;
}

// from_chars ignores the locale, so the decimal separator is a point whatever locale the process
// has set.
double to_double(std::string_view field, std::string_view what) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || ec != std::errc{} || ptr != field.data() + field.size()) {
    throw std::runtime_error(std::string(what) + ": not a number: '" + std::string(field) + "'");
  }
  return value;
}

// Picks the call for whichever alternative a report holds.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

platform::CpuTimes parse_proc_stat_cpu(std::string_view text) {
  for (std::string_view line : lines(text)) {
    // The blank after "cpu" keeps out the per-core lines such as "cpu0".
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
      // Fields past the eighth are still checked and counted, but not stored; missing ones stay 0.
      if (n < 8) f[n] = v;
      ++n;
      line.remove_prefix(end);
    }
    if (n < 4) throw std::runtime_error("/proc/stat cpu line: fewer than 4 fields");
    platform::CpuTimes t;
    // "cpu 10 2 3 80 5 0 0 0" gives idle 80 + 5 = 85 and total 100.
    t.idle = f[3] + f[4];
    t.total = f[0] + f[1] + f[2] + f[3] + f[4] + f[5] + f[6] + f[7];
    return t;
  }
  throw std::runtime_error("/proc/stat: no aggregate cpu line");
}

platform::MemoryBytes parse_meminfo(std::string_view text) {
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
    // 16384 kB becomes 16777216 bytes. If a key is repeated, its last line wins.
    const std::uint64_t bytes = to_u64(value, "/proc/meminfo") * 1024;
    (key == "MemTotal" ? total : available) = bytes;
  }
  if (!total) throw std::runtime_error("/proc/meminfo: no MemTotal");
  if (!available) throw std::runtime_error("/proc/meminfo: no MemAvailable");
  return {*total, *available};
}

std::optional<double> parse_cpuinfo_mhz(std::string_view text) {
  double sum = 0;
  std::size_t count = 0;
  for (std::string_view line : lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The key is padded with tabs before the colon, hence the trim.
    if (trim(line.substr(0, colon)) != "cpu MHz") continue;
    sum += to_double(trim(line.substr(colon + 1)), "/proc/cpuinfo cpu MHz");
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

std::uint64_t parse_cpufreq_khz(std::string_view text) {
  // to_u64 refuses the newline that ends a sysfs file, so it is trimmed first.
  return to_u64(trim(text), "scaling_cur_freq");
}

platform::CpuTimes cpu_times_of(const platform::CpuTimesReport& report) {
  return std::visit(Overloaded{[](const platform::CpuTimes& times) { return times; },
                               [](const platform::KernelText& stat) { return parse_proc_stat_cpu(stat); }},
                    report);
}

platform::MemoryBytes memory_of(const platform::MemoryReport& report) {
  return std::visit(Overloaded{[](const platform::MemoryBytes& bytes) { return bytes; },
                               [](const platform::KernelText& meminfo) { return parse_meminfo(meminfo); }},
                    report);
}

std::optional<double> cpu_freq_mhz_of(const platform::CpuFreqReport& report) {
  return std::visit(
      Overloaded{[](const std::optional<double>& mhz) { return mhz; },
                 [](const platform::CpuFreqTexts& texts) -> std::optional<double> {
                   // Cpufreq files win over cpuinfo, and a malformed one throws instead of falling
                   // back to it. Files of 2400000 and 3000000 kHz give 2700 MHz.
                   if (!texts.scaling_cur_freq.empty()) {
                     double sum_mhz = 0;
                     for (const auto& khz : texts.scaling_cur_freq) {
                       sum_mhz += static_cast<double>(parse_cpufreq_khz(khz)) / 1000.0;
                     }
                     return sum_mhz / static_cast<double>(texts.scaling_cur_freq.size());
                   }
                   if (!texts.cpuinfo) return std::nullopt;
                   return parse_cpuinfo_mhz(*texts.cpuinfo);
                 }},
      report);
}

}  // namespace zs
