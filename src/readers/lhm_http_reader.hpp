// LibreHardwareMonitor through its Remote Web Server (the only way in from its version 0.9.5 on,
// which publishes no WMI): GET /metrics where it answers, else GET /data.json. Gives the two
// answers of the WMI reader, a CPU temperature and GPU records with the same fields. Empty
// values: no CPU temperature, an empty GPU list.
//
// One fetch serves both answers for 1 s; after a failure (refused, no answer within the time
// limit, a bad answer, HTTP 401) the reader answers empty for 5 s without any request, so a
// closed port costs nothing per tick. A fetch blocks its caller (a worker thread) for at most
// the time limit; the chains use the *_nonblocking calls, which never wait.
//
// Sensor picks, on LHM's real tree (the WMI reader's rules, read literally, pick the board's
// "CPU" readings, "D3D Shared Memory Used", a connector pin's power):
// - CPU temperature: only Temperature sensors of the first CPU hardware (/amdcpu/, /intelcpu/,
//   /genericcpu/), preferring "Core (Tctl/Tdie)", "Core (Tdie)", "CPU Package", "Core Max",
//   "Core (Tctl)", "CPU Cores", else the first one not named "... Distance to TjMax".
// - GPUs: hardware identified /gpu-nvidia/, /gpu-amd/ or /gpu-intel... (never the power meters
//   under /gpu-powermonitor/) that also passes the WMI reader's name rule, so both readers
//   give the same list; fields by exact sensor names (see pick_gpu_records).
#pragma once

#include "common/source_status.hpp"
#include "json/json.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

// http://[user[:password]@]host[:port][/path-prefix]: only plain http; the user-info is
// percent-decoded and sent as basic authentication.
struct LhmUrl {
  std::string host;
  std::string port = "80";
  std::string prefix;       // "" or "/something", without the trailing slash
  std::string credentials;  // "user:password" (decoded), "" for none
  // The address as shown to the user: without credentials, e.g. "http://127.0.0.1:8085".
  std::string shown;
};
std::optional<LhmUrl> parse_lhm_url(std::string_view text);

// A display text of LHM ("46.9 °C", "61,5 °C", "1485 RPM", "-1.000"): the leading number, with
// "," or "." (or any one other non-space character between digits) as the decimal separator;
// none for "", "-", a unit without a number (" °C") or anything else without digits. `unit`,
// when given, receives the rest after the number, trimmed.
std::optional<double> parse_lhm_value_text(std::string_view text, std::string* unit = nullptr);

// One sensor as either format gives it. `value` in LHM's fixed unit of the type (°C, %, MHz,
// W, RPM, MB for SmallData), none for no value.
struct LhmSensor {
  std::string hardware_id;    // e.g. "/gpu-nvidia/0"
  std::string hardware_name;  // e.g. "NVIDIA GeForce RTX 4070"
  std::string type;           // LHM's type name as given ("Temperature"; "temperature" in /metrics)
  std::string name;           // e.g. "GPU Core"
  std::optional<double> value;
  bool operator==(const LhmSensor&) const = default;
};

// The sensors of a /data.json tree in document order; throws std::invalid_argument when the
// text is not such a tree.
std::vector<LhmSensor> parse_lhm_data_json(std::string_view body);
// The sensors of a /metrics answer in line order (one per sample line; a sensor repeated with
// older samples keeps its first, newest line); throws std::invalid_argument when not one
// sample line could be read. Values are brought to the units of /data.json.
std::vector<LhmSensor> parse_lhm_metrics(std::string_view body);

// The picks (see the file's head), rounded as the WMI reader rounds: the CPU temperature to
// 1 decimal, and only when above 0.
std::optional<double> pick_cpu_temperature(const std::vector<LhmSensor>& sensors);
// One record per GPU hardware, in hardware order, fields as the WMI reader's: id, name, load,
// memory_used, memory_total (0), temperature, clock, fan_speed, power[, temperature_hotspot].
std::vector<Json> pick_gpu_records(const std::vector<LhmSensor>& sensors);

class LhmHttpReader {
 public:
  static constexpr std::string_view DEFAULT_URL = "http://127.0.0.1:8085";
  static constexpr std::chrono::milliseconds TIME_LIMIT{250};
  static constexpr double RESULT_LIFE_SECONDS = 1.0;
  static constexpr double RETRY_SECONDS = 5.0;
  static constexpr std::size_t MAX_BODY_BYTES = 4 * 1024 * 1024;

  struct Options {
    std::string url = std::string(DEFAULT_URL);
    std::chrono::milliseconds time_limit = TIME_LIMIT;
    std::function<double()> clock;  // monotonic seconds; default the steady clock
    SourceBoard* board = nullptr;   // receives "lhm_http" states when given
  };

  explicit LhmHttpReader(Options options);
  LhmHttpReader() : LhmHttpReader(Options{}) {}
  ~LhmHttpReader();
  LhmHttpReader(const LhmHttpReader&) = delete;
  LhmHttpReader& operator=(const LhmHttpReader&) = delete;

  // Blocking (at most about the time limit), from any thread; callers at the same moment share
  // one fetch.
  std::optional<double> read_cpu_temp() noexcept;
  std::vector<Json> read_gpu_stats() noexcept;

  // Never waits: the last fetch's records while younger than 1 s plus the time limit, else
  // empty; when the result is due, a fetch is handed to `pool` (one at a time).
  std::vector<Json> gpu_stats_nonblocking(const boost::asio::any_io_executor& pool) noexcept;
  // The same for the CPU temperature: the chain's step asks this one, so that neither a hung
  // server nor a slow one ever holds an emission.
  std::optional<double> cpu_temp_nonblocking(const boost::asio::any_io_executor& pool) noexcept;

  // Requests made so far (for tests and benchmarks).
  std::size_t requests() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zs
