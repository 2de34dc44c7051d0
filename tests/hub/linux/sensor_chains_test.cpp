#include "hub/sensor_chains.hpp"

#include "hub/cpu_temp_probes.hpp"
#include "readers/lhm_reader.hpp"
#include "readers/mahm_reader.hpp"

#include "json/json.hpp"

#include "support/fake_nvidia_smi.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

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

#include <stdlib.h>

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

std::vector<std::string> names(const std::vector<Json>& gpus) {
  std::vector<std::string> out;
  for (const auto& g : gpus) out.push_back(g.at("name").get<std::string>());
  return out;
}



// A GPU source that answers a fixed list, or throws when `list` is none.
struct FakeGpuSource {
  std::optional<std::vector<Json>> list;
  int calls = 0;
  std::function<std::vector<Json>()> fn() {
    return [this] {
      ++calls;
      if (!list) throw std::runtime_error("source down");
      return *list;
    };
  }
};


// Runs `task` to its end on the test thread's event loop (bounded in time).
template <typename T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result = value;
    done = true;
  });
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
  if (!done) throw std::runtime_error("task did not end in time");
  if (error) std::rethrow_exception(error);
  return *result;
}

// A probe call that blocks until the test opens the gate (at most 10 s).
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> calls{0};
  std::atomic<bool> first_call_ended{false};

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

std::optional<double> give(const Answer& a) {
  if (a.kind == Answer::fails) throw std::runtime_error("probe failed");
  if (a.kind == Answer::none) return std::nullopt;
  return a.v;
}


// Ticks on the event loop until stopped, to show that the chain's waits do not hold it.
asio::awaitable<void> tick(std::atomic<int>& ticks, const bool& stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stop) {
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
    ++ticks;
  }
}



TEST(sensor_chains, real_sources_all_absent_give_empty_values) {
  // No Afterburner mapping, no WMI namespace, no nvidia-smi on PATH.
  const platform::WmiConnector no_wmi = [](std::string_view) -> std::unique_ptr<platform::WmiConnection> {
    throw std::runtime_error("no such namespace");
  };
  MAHMReader mahm("ZsNoSuchMapping", [](std::string_view, std::size_t) -> std::unique_ptr<platform::SharedMemoryView> {
    throw std::runtime_error("no mapping");
  });
  LHMReader lhm(no_wmi);
  const char* old = std::getenv("PATH");
  const std::optional<std::string> old_path = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("PATH", "/nonexistent", 1);
  {
    asio::io_context io;
    asio::thread_pool pool(4);
    SensorChains chains(pool.get_executor(), mahm, lhm, std::make_shared<CpuTempProbes>(no_wmi));
    EXPECT_EQ(run(io, chains.get_cpu_temp()), 0.0);
    EXPECT_TRUE(chains.get_gpu_stats().empty());
    EXPECT_TRUE(chains.get_gpu_stats_nvidia_smi().empty());
  }
  if (old_path) {
    ::setenv("PATH", old_path->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

TEST(sensor_chains, gpu_chain_answers_at_once_while_nvidia_smi_runs_on_the_pool) {
  // No Afterburner mapping and no WMI namespace: the chain reaches nvidia-smi, whose program
  // waits for the test.
  const platform::WmiConnector no_wmi = [](std::string_view) -> std::unique_ptr<platform::WmiConnection> {
    throw std::runtime_error("no such namespace");
  };
  MAHMReader mahm("ZsNoSuchMapping", [](std::string_view, std::size_t) -> std::unique_ptr<platform::SharedMemoryView> {
    throw std::runtime_error("no mapping");
  });
  LHMReader lhm(no_wmi);
  test::FakeNvidiaSmi fake(test::kAnswersWhenReleased);
  asio::thread_pool pool(4);
  SensorChains chains(pool.get_executor(), mahm, lhm, nullptr);

  // Answered while the program still runs: the server thread is not held by it.
  EXPECT_TRUE(chains.get_gpu_stats().empty());
  ASSERT_TRUE(test::FakeNvidiaSmi::wait_until([&] { return fake.last_pid() > 0; }));
  EXPECT_EQ(::kill(fake.last_pid(), 0), 0);
  EXPECT_FALSE(fake.exists("ended"));
  EXPECT_TRUE(chains.get_gpu_stats().empty());
  EXPECT_EQ(fake.runs(), 1);

  fake.release();
  std::vector<Json> gpus;
  EXPECT_TRUE(test::FakeNvidiaSmi::wait_until([&] {
    gpus = chains.get_gpu_stats();
    return !gpus.empty();
  }));
  EXPECT_EQ(names(gpus), std::vector<std::string>{"NVIDIA A"});
  EXPECT_EQ(fake.runs(), 1);
}

}  // namespace
}  // namespace zs
