// The event loop's longest stall per emission while the GPU chain reaches nvidia-smi: the
// broadcast loop runs as the server runs it (real readers, real chains on a pool of four
// threads, no Afterburner and no LibreHardwareMonitor), with a stand-in nvidia-smi first on
// PATH that takes 300 ms to answer. A 1 ms timer on the same event loop records how late it
// wakes; the worst lateness within each emission period is that emission's stall.
//
// The same with LibreHardwareMonitor's web server step given a server that accepts and never
// answers, or a closed port.
//
// Counters: stall_max_ms (worst of all emissions), stall_p50_ms (median emission),
// stalls_over_10ms (emissions whose loop stalled more than 10 ms), gap_max_ms (longest time
// between two emissions; the loop aims at 500 ms), gpus_seen (emissions that carried the
// stand-in's GPU).
#include "hub/broadcast_loop.hpp"
#include "hub/cpu_temp_probes.hpp"
#include "hub/sensor_chains.hpp"
#include "hub/system_counters.hpp"
#include "readers/lhm_http_reader.hpp"
#include "readers/lhm_reader.hpp"
#include "readers/mahm_reader.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder with a slow nvidia-smi put first on PATH for the object's life.
class SlowNvidiaSmiOnPath {
 public:
  explicit SlowNvidiaSmiOnPath(const char* delay_seconds) {
    std::string pattern = (fs::temp_directory_path() / "zs-bench-smi-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    const fs::path script = dir_ / "nvidia-smi";
    std::ofstream(script) << "#!/bin/sh\nsleep " << delay_seconds << "\n"
                          << "printf '0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40\\n'\n";
    fs::permissions(script, fs::perms::owner_all);
    if (const char* old = std::getenv("PATH")) old_path_ = old;
    ::setenv("PATH", (dir_.string() + ":" + old_path_.value_or("/bin:/usr/bin")).c_str(), 1);
  }
  ~SlowNvidiaSmiOnPath() {
    if (old_path_) {
      ::setenv("PATH", old_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  SlowNvidiaSmiOnPath(const SlowNvidiaSmiOnPath&) = delete;
  SlowNvidiaSmiOnPath& operator=(const SlowNvidiaSmiOnPath&) = delete;

 private:
  fs::path dir_;
  std::optional<std::string> old_path_;
};

// Wakes every millisecond and books its lateness to the emission period it falls in.
asio::awaitable<void> measure_lateness(std::vector<double>& worst_per_emission, const int& emissions,
                                       const bool& stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now() + 1ms;
  while (!stop) {
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
    const auto now = std::chrono::steady_clock::now();
    const double late_ms = std::chrono::duration<double, std::milli>(now - due).count();
    const auto period = static_cast<std::size_t>(emissions);
    if (period < worst_per_emission.size()) {
      worst_per_emission[period] = std::max(worst_per_emission[period], late_ms);
    }
    // From now on, so one stall counts once and not as a burst of late wake-ups.
    due = now + 1ms;
  }
}

// The same loop with LibreHardwareMonitor's web server step at `lhm_url` when given.
void loop_stall(benchmark::State& state, const std::optional<std::string>& lhm_url);

void BM_loop_stall_per_emission_with_nvidia_smi(benchmark::State& state) {
  const SlowNvidiaSmiOnPath smi("0.3");
  loop_stall(state, std::nullopt);
}

// A port that takes connections (the kernel's backlog) and never answers, or a closed one.
class SilentPort {
 public:
  explicit SilentPort(bool listening) : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    if (!listening) acceptor_.close();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
};

// The web server step with a server that accepts and never answers: each fetch takes its whole
// 250 ms time limit, on the pool.
void BM_loop_stall_per_emission_lhm_http_hung(benchmark::State& state) {
  const SilentPort hung(true);
  loop_stall(state, hung.url());
}

// The web server step with its port closed: refused at once, then 5 s without asking.
void BM_loop_stall_per_emission_lhm_http_port_closed(benchmark::State& state) {
  const SilentPort closed(false);
  loop_stall(state, closed.url());
}

void loop_stall(benchmark::State& state, const std::optional<std::string>& lhm_url) {
  const int wanted = static_cast<int>(state.range(0));
  std::vector<double> all_stalls;
  double gap_max_ms = 0;
  int gpus_seen = 0;

  for (auto _ : state) {
    asio::io_context io(1);
    asio::thread_pool pool(4);
    zs::MAHMReader mahm;  // no Afterburner: the GPU chain goes on to LibreHardwareMonitor
    zs::LHMReader lhm;    // no LibreHardwareMonitor either: on to nvidia-smi
    std::unique_ptr<zs::LhmHttpReader> lhm_http;
    if (lhm_url) {
      zs::LhmHttpReader::Options options;
      options.url = *lhm_url;
      lhm_http = std::make_unique<zs::LhmHttpReader>(options);
    }
    zs::SensorChains chains(pool.get_executor(), mahm, lhm, lhm_http.get(), std::make_shared<zs::CpuTempProbes>());
    zs::SystemCounters counters;
    zs::SharedState shared;

    int emissions = 0;
    bool stop = false;
    // Period k runs from emission k to emission k + 1 (period 0 from the start) and so holds
    // the gathering of emission k + 1.
    std::vector<double> worst(static_cast<std::size_t>(wanted) + 1, 0.0);

    zs::BroadcastDeps deps(shared);
    deps.latest_processes = [] { return std::vector<zs::ProcessRecord>{}; };
    deps.foreground_pid = [] { return std::optional<std::int64_t>{}; };
    deps.sensors.read_all_stats = [&mahm] { return mahm.read_all_stats(); };
    deps.sensors.cpu_load = [&counters] { return counters.cpu_load(); };
    deps.sensors.get_cpu_temp = [&chains] { return chains.get_cpu_temp(); };
    deps.sensors.cpu_freq_mhz = [&counters] { return counters.cpu_freq_mhz(); };
    deps.sensors.memory = [&counters] {
      const auto m = counters.memory();
      return zs::SensorMemory{m.percent, m.used, m.total};
    };
    deps.sensors.get_gpu_stats = [&chains] { return chains.get_gpu_stats(); };
    deps.sensors.host_name = [&counters] { return counters.host_name(); };
    deps.sensors.os = [&counters] { return counters.os(); };
    deps.afterburner_status = [&chains] { return chains.get_afterburner_status(); };
    std::optional<std::chrono::steady_clock::time_point> last_emission;
    deps.emit = [&](const zs::Json& snapshot) {
      const auto now = std::chrono::steady_clock::now();
      if (last_emission) {
        gap_max_ms = std::max(gap_max_ms, std::chrono::duration<double, std::milli>(now - *last_emission).count());
      }
      last_emission = now;
      if (!snapshot.at("gpus").empty()) ++gpus_seen;
      if (++emissions >= wanted) {
        shared.monitoring_active = false;
        stop = true;
      }
    };

    asio::co_spawn(io, measure_lateness(worst, emissions, stop), asio::detached);
    asio::co_spawn(io, zs::broadcast_stats(std::move(deps)), asio::detached);
    // Bounded: the loop ends after `wanted` emissions, about 0.5 s apart.
    io.run_for(std::chrono::seconds(wanted) + 10s);
    stop = true;
    pool.join();
    all_stalls.insert(all_stalls.end(), worst.begin(), worst.begin() + std::min<int>(emissions, wanted));
  }

  if (all_stalls.empty()) {
    state.SkipWithError("no emission");
    return;
  }
  std::vector<double> sorted = all_stalls;
  std::sort(sorted.begin(), sorted.end());
  state.counters["stall_max_ms"] = sorted.back();
  state.counters["stall_p50_ms"] = sorted[sorted.size() / 2];
  state.counters["stalls_over_10ms"] =
      static_cast<double>(std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > 10.0; }));
  state.counters["emissions"] = static_cast<double>(sorted.size());
  state.counters["gap_max_ms"] = gap_max_ms;
  state.counters["gpus_seen"] = gpus_seen;
}
BENCHMARK(BM_loop_stall_per_emission_with_nvidia_smi)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_loop_stall_per_emission_lhm_http_hung)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_loop_stall_per_emission_lhm_http_port_closed)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
