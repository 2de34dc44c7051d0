// The fallback chains: GPU records from Afterburner, else LibreHardwareMonitor through WMI,
// else LibreHardwareMonitor's web server, else NVML or, where NVML gives no answer,
// nvidia-smi (one step; all but the first prioritised), else none; a CPU temperature from
// Afterburner, else LibreHardwareMonitor through WMI, else its web server, else
// OpenHardwareMonitor, else the ACPI thermal zone, else 0. The Afterburner status is always "ok".
#pragma once

#include "common/source_status.hpp"
#include "json/json.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zs {

class CpuTempProbes;
class LHMReader;
class LhmHttpReader;
class MAHMReader;
class SourceBoard;

// The sources of both chains. Any of them may throw (a failure is that source's empty answer);
// an empty function is a source that never answers.
struct SensorChainSources {
  // GPU chain, called on the server thread, which serves nothing else meanwhile: each should
  // answer at once (the real nvidia-smi step runs its program on the worker pool).
  std::function<std::vector<Json>()> mahm_gpu_stats;
  std::function<std::vector<Json>()> lhm_gpu_stats;
  std::function<std::vector<Json>()> nvidia_smi_gpu_stats;
  // LibreHardwareMonitor's web server, right after its WMI step in both chains (last here so
  // that sources filled by name stay as they were).
  std::function<std::vector<Json>()> lhm_http_gpu_stats;
  std::function<std::optional<double>()> lhm_http_cpu_temp;
  // CPU temperature chain, blocking calls made on worker-pool threads, possibly several at once.
  std::function<std::optional<double>()> mahm_cpu_temp;
  std::function<std::optional<double>()> lhm_cpu_temp;
  std::function<double()> ohm_temp;
  std::function<double()> wmi_temp;
};

// The list ordered for display: dedicated GPUs first (the lower-cased name contains "nvidia",
// "radeon", "rtx", "gtx", "rx" or "arc"), then by load, then by memory used, greatest first;
// equal keys keep their order. A new list; throws when a record lacks a string `name` or a
// numeric `load` or `memory_used`.
std::vector<Json> prioritize_gpus(const std::vector<Json>& gpus);

class SensorChains {
 public:
  // How long the CPU temperature chain waits for each step's call: the first four steps,
  // then the ACPI thermal zone, bounded too so that a hung query cannot hold the caller.
  static constexpr std::chrono::milliseconds STEP_WAIT{2000};
  static constexpr std::chrono::milliseconds ACPI_STEP_WAIT{5000};

  // The real sources: the reader objects, the two WMI probes and an nvidia-smi probe of its
  // own that reads NVML first. `pool` runs the blocking temperature calls, the NVML read and
  // the nvidia-smi program; the readers, `board` and the caller's event loop must outlive the
  // pool's last call (join the pool before they go). `board` (may be null) gets the "nvml" and
  // "nvidia_smi" states.
  SensorChains(boost::asio::any_io_executor pool, MAHMReader& mahm, LHMReader& lhm,
               std::shared_ptr<CpuTempProbes> probes, SourceBoard* board = nullptr);
  // The same with LibreHardwareMonitor's web server as well (it must outlive the pool's last
  // call, like the readers); its GPU step never waits (LhmHttpReader::gpu_stats_nonblocking).
  SensorChains(boost::asio::any_io_executor pool, MAHMReader& mahm, LHMReader& lhm,
               LhmHttpReader* lhm_http, std::shared_ptr<CpuTempProbes> probes, SourceBoard* board = nullptr);
  SensorChains(boost::asio::any_io_executor pool, SensorChainSources sources);
  // No sources: temperature 0, no GPU records.
  explicit SensorChains(boost::asio::any_io_executor pool);
  ~SensorChains();
  SensorChains(const SensorChains&) = delete;
  SensorChains& operator=(const SensorChains&) = delete;

  // A temperature > 0 in degrees Celsius, or 0 when no source answers. Waits for the pool
  // without holding the caller's event loop. Every caller must run on the same one-threaded
  // executor (the server thread's event loop): the steps' bookkeeping lives there. A step whose
  // call is still running for another caller is shared with it; a step whose call was given up
  // on at its wait limit and still runs is skipped, so at most one call per step is ever out.
  boost::asio::awaitable<double> get_cpu_temp();

  // GPU records of the first source that has any; empty when none has. Server thread. With
  // the real sources the nvidia-smi step answers from its last run while the next one runs
  // on the pool (empty until the first run has ended); see NvidiaSmiProbe::get_gpu_stats.
  std::vector<Json> get_gpu_stats();
  std::vector<Json> get_gpu_stats_nvidia_smi();

  std::string get_afterburner_status() const;

  const boost::asio::any_io_executor& pool() const { return pool_; }

 private:
  struct Call;
  struct TempStep;

  boost::asio::awaitable<double> _ask(TempStep& step);  // 0 when the step gave no answer

  boost::asio::any_io_executor pool_;
  std::shared_ptr<const SensorChainSources> sources_;
  std::array<std::unique_ptr<TempStep>, 5> temp_steps_;
};

}  // namespace zs
