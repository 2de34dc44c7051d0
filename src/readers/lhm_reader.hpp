// LibreHardwareMonitor through WMI: the Sensor and Hardware classes of the namespace
// root/LibreHardwareMonitor, published while that program runs. Empty values: no CPU
// temperature, an empty GPU list.
//
// The reader connects lazily, keeps its connection between calls and, after any failure,
// connects again on the next call. A WMI connection belongs to the thread that made it, and
// the reader is called from the server thread and from worker threads, so each calling thread
// gets a connection of its own; a failure on any thread makes every thread connect afresh.
#pragma once

#include "common/source_status.hpp"
#include "json/json.hpp"
#include "platform/wmi.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace zs {

// The CPU temperature name rule of the WMI sensor sources: the name contains "CPU", "Core" or
// "Package" and not "GPU" (case-sensitive).
bool is_cpu_temperature_name(std::string_view name) noexcept;

// A GPU record as both LibreHardwareMonitor readers start it: the hardware's id and name, every
// value field 0 until a sensor gives it.
Json lhm_gpu_record(std::string id, std::string name);

// A decimal real as text: white space around it and a leading sign allowed, "inf" and "nan"
// read as such; none for anything else.
std::optional<double> parse_real_text(std::string_view text) noexcept;

class LHMReader {
 public:
  static constexpr std::string_view LHM_NAMESPACE = "root/LibreHardwareMonitor";

  // Touches nothing; the first read connects.
  explicit LHMReader(platform::WmiConnector connector = platform::wmi_connect);
  ~LHMReader();
  LHMReader(const LHMReader&) = delete;
  LHMReader& operator=(const LHMReader&) = delete;

  // Where the reader says what it sees ("lhm_wmi"): the namespace found (ok), missing (absent;
  // not_applicable where the system cannot have it), a connection or query failing (failed).
  // Set before the first read.
  void set_reporter(SourceReporter report) { report_ = std::move(report); }

  // Connects the calling thread (replacing its connection). True when connected afterwards.
  bool connect() noexcept;

  // The first CPU temperature sensor ("CPU", "Core" or "Package" in its name, no "GPU") with
  // a value above 0, rounded to 1 decimal; none when there is none or on any failure.
  std::optional<double> read_cpu_temp() noexcept;

  // One GPU record per GPU hardware, in hardware order; empty on any failure.
  std::vector<Json> read_gpu_stats() noexcept;

  // A sensor value as a real: numbers as they are, texts with "," read as "."; none for an
  // unreadable text and anything else.
  static std::optional<double> _parse_value(const platform::WmiValue& value) noexcept;

  // False at construction and after any failure, true after a successful connect.
  bool connected() const noexcept { return connected_.load(); }

 private:
  struct ThreadConnection {
    std::unique_ptr<platform::WmiConnection> wmi_client;
    std::uint64_t epoch = 0;  // the failure count when it was made
  };

  // The calling thread's own slot; only that thread touches its contents.
  ThreadConnection& _own_slot();
  // The calling thread's connection, connecting when it has none or a failure came since.
  platform::WmiConnection* _connection();
  void _fail(ThreadConnection& slot) noexcept;

  // The failure's line on the board.
  void _report_failure(std::exception_ptr failure, bool connecting) const noexcept;

  platform::WmiConnector connector_;
  SourceReporter report_;
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> epoch_{0};
  std::mutex slots_mutex_;
  std::map<std::uint64_t, ThreadConnection> slots_;  // by thread serial; nodes never move
};

}  // namespace zs
