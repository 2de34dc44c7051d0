#include "platform/system_counters.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <sys/utsname.h>
#include <unistd.h>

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

// The text of a file that may be missing.
std::optional<std::string> read_text_if_there(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

CpuFreqTexts read_cpu_freq_texts() {
  namespace fs = std::filesystem;
  CpuFreqTexts texts;
  std::error_code ec;
  fs::directory_iterator it("/sys/devices/system/cpu", ec);
  if (!ec) {
    for (const auto& entry : it) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
          name.find_first_not_of("0123456789", 3) != std::string::npos) {
        continue;
      }
      // A core without a cpufreq driver has no such file.
      if (auto khz = read_text_if_there(entry.path() / "cpufreq" / "scaling_cur_freq")) {
        texts.scaling_cur_freq.push_back(std::move(*khz));
      }
    }
  }
  if (texts.scaling_cur_freq.empty()) texts.cpuinfo = read_text_if_there("/proc/cpuinfo");
  return texts;
}

}  // namespace

CpuTimesReport read_cpu_times() { return read_text("/proc/stat"); }

// Reading the clock is costly here: the kernel samples every core's frequency for each read
// (about 0.5 ms for /proc/cpuinfo on 15 cores), and snapshots ask twice a second. A reading
// is reused for 2 s.
CpuFreqReport read_cpu_freq() {
  static std::mutex mutex;
  static CpuFreqTexts cached;
  static std::chrono::steady_clock::time_point taken;
  static bool have = false;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  if (!have || now - taken >= std::chrono::seconds(2)) {
    cached = read_cpu_freq_texts();
    taken = now;
    have = true;
  }
  return cached;
}

MemoryReport read_memory() { return read_text("/proc/meminfo"); }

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
