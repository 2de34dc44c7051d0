/*
 * Checks the order in which SensorChains asks its sources and when it goes on to the next. Each
 * test fills a SensorChainSources with fake probes that count their calls, builds the chains on an
 * executor and compares both the answer and the counts, so a source asked needlessly fails the
 * test too. GPU lists come back directly from the call; CPU temperatures come from a coroutine
 * that the test drives on its own event loop while the probes run on a thread pool. The last tests
 * hold a probe at a Gate to see what happens while a call is still running.
 */
#include "hub/sensor_chains.hpp"

#include "hub/cpu_temp_probes.hpp"
#include "readers/lhm_reader.hpp"
#include "readers/mahm_reader.hpp"

#include "json/json.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "hub/sensor_chains_support.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace zs {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

Json gpu(const std::string& name, double load, double memory_used) {
  Json g = Json::object();
  g["id"] = name;
  g["name"] = name;
  g["load"] = load;
  g["memory_used"] = memory_used;
  return g;
}

// A name that marks a dedicated card outranks any load: xArcx at load 0 comes before Intel UHD at
// 99, because it contains "arc". Matrox does not count, since an o stands between its r and x.
// Load and then memory used decide only within each of the two groups.
TEST(prioritize_gpus, dedicated_then_load_then_memory_greatest_first) {
  struct Case {
    const char* what;
    std::vector<Json> input;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"dedicated name beats load", {gpu("Intel UHD", 90, 0), gpu("AMD Radeon RX", 5, 0)},
       {"AMD Radeon RX", "Intel UHD"}},
      {"equal load: more memory used first", {gpu("NVIDIA A", 10, 200), gpu("NVIDIA B", 10, 400)},
       {"NVIDIA B", "NVIDIA A"}},
      {"load before memory", {gpu("NVIDIA A", 10, 900), gpu("NVIDIA B", 20, 100)}, {"NVIDIA B", "NVIDIA A"}},
      {"equal keys keep their order",
       {gpu("NVIDIA A", 10, 200), gpu("Intel UHD", 50, 0), gpu("NVIDIA B", 10, 200), gpu("GeForce GTX", 10, 200)},
       {"NVIDIA A", "NVIDIA B", "GeForce GTX", "Intel UHD"}},
      {"rx and arc are substrings in any case",
       {gpu("Intel UHD", 99, 9), gpu("Some rX card", 1, 1), gpu("Intel ARC A770", 2, 1), gpu("Matrox G200", 98, 0),
        gpu("xArcx", 0, 0)},
       {"Intel ARC A770", "Some rX card", "xArcx", "Intel UHD", "Matrox G200"}},
  };
  for (const auto& c : cases) {
    const std::vector<Json> before = c.input;
    EXPECT_EQ(names(prioritize_gpus(c.input)), c.expected) << c.what;
    EXPECT_EQ(c.input, before) << c.what;
  }
}

// The second list holds a single record, so there is nothing to compare it with, and it must still
// throw: the keys are read for each record, not only when two are ordered. The GPU chain turns
// such a throw into an empty answer.
TEST(prioritize_gpus, record_without_its_keys_fails) {
  Json nameless = gpu("x", 1, 1);
  nameless.erase("name");
  EXPECT_ANY_THROW(prioritize_gpus({gpu("NVIDIA", 1, 1), nameless}));
  Json textual_load = gpu("y", 1, 1);
  textual_load["load"] = "high";
  EXPECT_ANY_THROW(prioritize_gpus({textual_load}));
}

// A GPU source that answers a fixed list, or throws when `list` is none.
struct FakeGpuSource {
  std::optional<std::vector<Json>> list;
  int calls = 0;
  // The function keeps a pointer to this object, so the object must stay in place for as long as
  // the chains may call it. The count goes up before the throw, so failed calls are counted as
  // well.
  std::function<std::vector<Json>()> fn() {
    return [this] {
      ++calls;
      if (!list) throw std::runtime_error("source down");
      return *list;
    };
  }
};

TEST(sensor_chains, gpu_chain_takes_the_first_source_with_records) {
  const std::vector<Json> integrated_first = {gpu("Intel UHD", 90, 0), gpu("NVIDIA RTX", 5, 0)};
  const std::vector<Json> none;
  const std::vector<Json> lacks_keys = {Json::object({{"name", "NVIDIA"}})};
  struct Case {
    const char* what;
    std::optional<std::vector<Json>> mahm, lhm, smi;  // none: the source throws
    std::vector<std::string> expected;
    int lhm_calls, smi_calls;
  };
  // Intel UHD has the greater load but is not dedicated, so its place in the result shows whether
  // the list was prioritised: first means left as it came, second means reordered. The record in
  // lacks_keys has only a name, so prioritising it throws and the chain goes on.
  const Case cases[] = {
      {"Afterburner's list as it is", integrated_first, integrated_first, integrated_first,
       {"Intel UHD", "NVIDIA RTX"}, 0, 0},
      {"else LibreHardwareMonitor prioritised", none, integrated_first, integrated_first,
       {"NVIDIA RTX", "Intel UHD"}, 1, 0},
      {"a throwing source is an empty answer", std::nullopt, std::nullopt, integrated_first,
       {"NVIDIA RTX", "Intel UHD"}, 1, 1},
      {"a failing prioritisation is an empty answer", none, lacks_keys, integrated_first,
       {"NVIDIA RTX", "Intel UHD"}, 1, 1},
      {"nvidia-smi's list that cannot be prioritised", none, none, lacks_keys, {}, 1, 1},
      {"all empty", none, std::nullopt, none, {}, 1, 1},
  };
  // This loop is never run: get_gpu_stats must answer without any handler on the executor.
  asio::io_context io;
  for (const auto& c : cases) {
    FakeGpuSource mahm{c.mahm}, lhm{c.lhm}, smi{c.smi};
    SensorChainSources sources;
    sources.mahm_gpu_stats = mahm.fn();
    sources.lhm_gpu_stats = lhm.fn();
    sources.nvidia_smi_gpu_stats = smi.fn();
    SensorChains chains(io.get_executor(), sources);
    EXPECT_EQ(names(chains.get_gpu_stats()), c.expected) << c.what;
    EXPECT_EQ(mahm.calls, 1) << c.what;
    EXPECT_EQ(lhm.calls, c.lhm_calls) << c.what;
    EXPECT_EQ(smi.calls, c.smi_calls) << c.what;
  }
  // With no source set, the chain skips every step instead of calling an empty function.
  SensorChains empty(io.get_executor());
  EXPECT_TRUE(empty.get_gpu_stats().empty());
  EXPECT_EQ(empty.get_afterburner_status(), "ok");
}

// A probe call that blocks until the test opens the gate (at most 10 s).
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> calls{0};
  std::atomic<bool> first_call_ended{false};

  // The condition is checked before sleeping, so a release that came first is not missed. The 10 s
  // limit lets a pool thread go even if the test never opens the gate, so joining the pool cannot
  // hang.
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 10s, [this] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
  bool wait_first_call_ended() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!first_call_ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return first_call_ended;
  }
};

// One step's behaviour: an answer, no answer, or a throw.
struct Answer {
  enum Kind { value, none, fails } kind;
  double v = 0;
};
constexpr Answer V(double v) { return {Answer::value, v}; }
constexpr Answer kNone{Answer::none};
constexpr Answer kFails{Answer::fails};

// Plays the answer on the thread that runs the probe, so a failure is thrown inside the step,
// where the chain has to catch it.
std::optional<double> give(const Answer& a) {
  if (a.kind == Answer::fails) throw std::runtime_error("probe failed");
  if (a.kind == Answer::none) return std::nullopt;
  return a.v;
}

TEST(sensor_chains, cpu_temp_first_step_above_zero_wins) {
  struct Case {
    const char* what;
    Answer mahm, lhm, ohm, acpi;
    double expected;
    std::vector<int> calls;
  };
  const Case cases[] = {
      {"Afterburner first", V(45.5), V(50), V(60), V(70), 45.5, {1, 0, 0, 0}},
      {"none and 0 go on", kNone, V(0), V(33.0), V(70), 33.0, {1, 1, 1, 0}},
      {"failures go on", kFails, kFails, kFails, V(41.2), 41.2, {1, 1, 1, 1}},
      {"negative is no answer", V(-5), kNone, V(0), V(0), 0.0, {1, 1, 1, 1}},
      // Afterburner and LibreHardwareMonitor absent, the OHM probe backing off, ACPI 0.0.
      {"nothing answers", kNone, kNone, V(0.0), V(0.0), 0.0, {1, 1, 1, 1}},
  };
  asio::io_context io;
  asio::thread_pool pool(4);  // after io: joined before the event loop goes
  for (const auto& c : cases) {
    std::vector<int> calls(4, 0);
    // Atomic because the probes run on pool threads. The probes refer to these counts and to c, so
    // each chain is run to its end within its own round of the loop.
    std::atomic<int> counts[4] = {0, 0, 0, 0};
    SensorChainSources s;
    s.mahm_cpu_temp = [&] { ++counts[0]; return give(c.mahm); };
    s.lhm_cpu_temp = [&] { ++counts[1]; return give(c.lhm); };
    // This step and the next return a plain double, with 0.0 for no answer. A failing answer still
    // throws, because give throws before value_or is reached.
    s.ohm_temp = [&] { ++counts[2]; return give(c.ohm).value_or(0.0); };
    s.wmi_temp = [&] { ++counts[3]; return give(c.acpi).value_or(0.0); };
    SensorChains chains(pool.get_executor(), s);
    const double temp = run(io, chains.get_cpu_temp());
    EXPECT_EQ(temp, c.expected) << c.what;
    for (int i = 0; i < 4; ++i) calls[i] = counts[i];
    EXPECT_EQ(calls, c.calls) << c.what;
  }
  SensorChains empty(pool.get_executor());
  EXPECT_EQ(run(io, empty.get_cpu_temp()), 0.0);
}

// LibreHardwareMonitor's web server comes right after its WMI step in both chains.
TEST(sensor_chains, web_server_step_between_lhm_wmi_and_the_next) {
  struct Case {
    const char* what;
    Answer lhm, lhm_http, ohm;
    double expected;
    std::vector<int> calls;  // lhm, lhm_http, ohm
  };
  const Case cases[] = {
      {"WMI answers: the web server is not asked", V(50), V(60), V(70), 50, {1, 0, 0}},
      {"WMI gives none: the web server", kNone, V(61.5), V(70), 61.5, {1, 1, 0}},
      {"neither: OpenHardwareMonitor", kFails, V(0), V(45), 45, {1, 1, 1}},
  };
  asio::io_context io;
  asio::thread_pool pool(4);
  for (const auto& c : cases) {
    std::atomic<int> counts[3] = {0, 0, 0};
    SensorChainSources s;
    s.lhm_cpu_temp = [&] { ++counts[0]; return give(c.lhm); };
    s.lhm_http_cpu_temp = [&] { ++counts[1]; return give(c.lhm_http); };
    s.ohm_temp = [&] { ++counts[2]; return give(c.ohm).value_or(0.0); };
    SensorChains chains(pool.get_executor(), s);
    EXPECT_EQ(run(io, chains.get_cpu_temp()), c.expected) << c.what;
    const std::vector<int> calls = {counts[0], counts[1], counts[2]};
    EXPECT_EQ(calls, c.calls) << c.what;
  }

  const std::vector<Json> integrated_first = {gpu("Intel UHD", 90, 0), gpu("NVIDIA RTX", 5, 0)};
  const std::vector<Json> other = {gpu("AMD Radeon", 1, 1)};
  struct GpuCase {
    const char* what;
    std::optional<std::vector<Json>> lhm, lhm_http;
    std::vector<std::string> expected;
    int http_calls, smi_calls;
  };
  // AMD Radeon is expected in the first and the last case, from WMI and from nvidia-smi; only the
  // call counts tell the two apart.
  const GpuCase gpu_cases[] = {
      {"WMI's list first", other, integrated_first, {"AMD Radeon"}, 0, 0},
      {"else the web server's, prioritised", std::vector<Json>{}, integrated_first, {"NVIDIA RTX", "Intel UHD"}, 1, 0},
      {"else nvidia-smi", std::nullopt, std::nullopt, {"AMD Radeon"}, 1, 1},
  };
  for (const auto& c : gpu_cases) {
    // Afterburner answers with an empty list here, so each case starts at the WMI step.
    FakeGpuSource mahm{std::vector<Json>{}}, lhm{c.lhm}, http{c.lhm_http}, smi{other};
    SensorChainSources sources;
    sources.mahm_gpu_stats = mahm.fn();
    sources.lhm_gpu_stats = lhm.fn();
    sources.lhm_http_gpu_stats = http.fn();
    sources.nvidia_smi_gpu_stats = smi.fn();
    SensorChains chains(io.get_executor(), sources);
    EXPECT_EQ(names(chains.get_gpu_stats()), c.expected) << c.what;
    EXPECT_EQ(http.calls, c.http_calls) << c.what;
    EXPECT_EQ(smi.calls, c.smi_calls) << c.what;
  }
}

// Ticks on the event loop until stopped, to show that the chain's waits do not hold it.
asio::awaitable<void> tick(std::atomic<int>& ticks, const bool& stop) {
  // The coroutine holds references to ticks and stop, so both must outlive it. The plain bool
  // needs no lock, as the loop and the test body share one thread.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stop) {
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
    ++ticks;
  }
}

TEST(sensor_chains, cpu_temp_moves_on_from_a_blocked_step_and_drops_its_answer) {
  asio::io_context io;
  // One thread stays held by the blocked probe, so the steps after it need others to run on.
  asio::thread_pool pool(4);
  Gate gate;
  SensorChainSources s;
  s.mahm_cpu_temp = [] { return std::optional<double>(); };
  s.lhm_cpu_temp = [&gate]() -> std::optional<double> {
    // Only the first call waits at the gate; later ones answer 66.0 at once, so the temperature
    // shows which call it came from.
    if (++gate.calls == 1) {
      gate.wait();
      gate.first_call_ended = true;
      return 77.0;  // too late: dropped
    }
    return 66.0;
  };
  s.ohm_temp = [] { return 45.0; };
  SensorChains chains(pool.get_executor(), s);

  std::atomic<int> ticks{0};
  bool stop = false;
  asio::co_spawn(io, tick(ticks, stop), asio::detached);
  // 45.0 can only come from the step after the blocked one. A chain that waited for the blocked
  // call would get 77.0 once the gate's 10 s were over, and fail here.
  EXPECT_EQ(run(io, chains.get_cpu_temp()), 45.0);
  EXPECT_FALSE(gate.first_call_ended);  // moved on while the call still ran
  EXPECT_GT(ticks.load(), 0);           // the event loop kept serving meanwhile

  // The abandoned call still runs: the next chain skips that step instead of queueing another.
  EXPECT_EQ(run(io, chains.get_cpu_temp()), 45.0);
  EXPECT_EQ(gate.calls.load(), 1);
  EXPECT_FALSE(gate.first_call_ended);

  gate.release();
  ASSERT_TRUE(gate.wait_first_call_ended());
  // Once it has ended, the step is asked again; its late 77.0 went nowhere.
  EXPECT_EQ(run(io, chains.get_cpu_temp()), 66.0);
  EXPECT_EQ(gate.calls.load(), 2);
  stop = true;
  // Lets the pending tick finish: it sees stop and returns, and the loop ends early for lack of
  // work.
  io.restart();
  io.run_for(1s);
}

TEST(sensor_chains, concurrent_callers_share_a_running_call) {
  asio::io_context io;
  asio::thread_pool pool(4);
  Gate gate;
  SensorChainSources s;
  s.mahm_cpu_temp = [&gate]() -> std::optional<double> {
    ++gate.calls;
    gate.wait();
    return 52.5;
  };
  SensorChains chains(pool.get_executor(), s);

  std::vector<double> results;
  for (int i = 0; i < 2; ++i) {
    // Runs on the event loop, so results is touched by the test thread alone and needs no lock.
    asio::co_spawn(io, chains.get_cpu_temp(), [&results](std::exception_ptr e, double t) {
      if (!e) results.push_back(t);
    });
  }
  io.restart();
  // Both callers start their step before the call is let go.
  for (int i = 0; i < 1000 && gate.calls == 0; ++i) io.run_for(1ms);
  // The count reaches 1 as soon as one caller's probe runs. Running whatever else is ready brings
  // the other caller to its step while that call is still held; if it came after the release, it
  // could start a second call.
  io.poll();
  gate.release();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (results.size() < 2 && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
  EXPECT_EQ(results, (std::vector<double>{52.5, 52.5}));
  EXPECT_EQ(gate.calls.load(), 1);
}

}  // namespace
}  // namespace zs
