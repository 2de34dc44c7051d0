#include "platform/system_counters.hpp"

#include "readers/procfs.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

namespace zs::platform {

namespace {

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::system_error(errno, std::generic_category(), "open(" + file.string() + ")");
  }
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::optional<double> sysfs_cpufreq_mhz() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it("/sys/devices/system/cpu", ec);
  if (ec) return std::nullopt;
  double sum_mhz = 0;
  std::size_t count = 0;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    const fs::path file = entry.path() / "cpufreq" / "scaling_cur_freq";
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;  // this core has no cpufreq driver
    std::ostringstream text;
    text << in.rdbuf();
    sum_mhz += static_cast<double>(parse_cpufreq_khz(text.str())) / 1000.0;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum_mhz / static_cast<double>(count);
}

std::optional<double> measure_cpu_freq_mhz() {
  if (auto mhz = sysfs_cpufreq_mhz()) return mhz;
  std::ifstream in("/proc/cpuinfo", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_cpuinfo_mhz(text.str());
}

}  // namespace

CpuTimes read_cpu_times() { return parse_proc_stat_cpu(read_text("/proc/stat")); }

// Reading the clock is costly here: the kernel samples every core's frequency for each read
// (about 0.5 ms for /proc/cpuinfo on 15 cores), and snapshots ask twice a second. A reading
// is reused for 2 s.
std::optional<double> read_cpu_freq_mhz() {
  static std::mutex mutex;
  static std::optional<double> cached;
  static std::chrono::steady_clock::time_point taken;
  static bool have = false;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  if (!have || now - taken >= std::chrono::seconds(2)) {
    cached = measure_cpu_freq_mhz();
    taken = now;
    have = true;
  }
  return cached;
}

MemoryBytes read_memory() { return parse_meminfo(read_text("/proc/meminfo")); }

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    throw std::system_error(errno, std::generic_category(), "gethostname");
  }
  return buf;
}

std::string os_name() {
  utsname u{};
  if (::uname(&u) != 0) throw std::system_error(errno, std::generic_category(), "uname");
  return u.sysname;
}

std::string os_release() {
  utsname u{};
  if (::uname(&u) != 0) throw std::system_error(errno, std::generic_category(), "uname");
  return u.release;
}

}  // namespace zs::platform
