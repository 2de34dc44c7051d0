/*
 * Checks how gather_sensors merges an Afterburner summary, the CPU temperature chain, the counters
 * and the GPU list into one SensorReadings. A Fake supplies the sources, logs the order of their
 * calls and can throw at a chosen one. The tests pin down which source wins for each value, how
 * zero and absent values are treated, how the counter frequency is rounded, and which failures are
 * absorbed or passed on.
 */
#include "hub/sensor_gathering.hpp"

#include "hub/sensor_chains.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zs {
namespace {

namespace asio = boost::asio;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  // The future carries an exception out of the coroutine, and get rethrows it here, which the
  // cancellation test depends on. run_for returns early once the loop has no work left.
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run_for(std::chrono::seconds(10));
  return result.get();
}

// Fake sources that log their calls and can be told to fail at one of them.
struct Fake {
  std::optional<MahmSummary> summary;
  double chain_temp = 45.5;
  // The half is deliberate input for the rounding: 3599.5 lies midway and goes to the even 3600.
  std::optional<double> freq = 3599.5;
  std::string fail_at;
  std::vector<std::string> calls;

  void call(const std::string& name) {
    // The call is logged before the possible throw, so a failing step still shows in the list.
    calls.push_back(name);
    if (name == fail_at) throw std::runtime_error(name + " failed");
  }

  SensorSources sources() {
    SensorSources s;
    s.read_all_stats = [this] {
      call("read_all_stats");
      return summary;
    };
    s.cpu_load = [this] {
      call("cpu_load");
      return 23.0;
    };
    // This lambda is itself a coroutine and reaches the fake through its closure, so the stored
    // function must live until the coroutine has ended.
    s.get_cpu_temp = [this]() -> asio::awaitable<double> {
      call("get_cpu_temp");
      co_return chain_temp;
    };
    s.cpu_freq_mhz = [this] {
      call("cpu_freq_mhz");
      return freq;
    };
    s.memory = [this] {
      call("memory");
      // 4 GiB used of 16 GiB. The shifts are done in 64 bits because a 32-bit int cannot hold
      // them.
      return SensorMemory{41.5, std::uint64_t{1} << 32, std::uint64_t{1} << 34};
    };
    s.get_gpu_stats = [this] {
      call("get_gpu_stats");
      return std::vector<Json>{Json::parse(R"({"id":"0","temperature":60.0})")};
    };
    return s;
  }

  SensorReadings gather() {
    asio::io_context io;
    // Kept as a named local so that the source functions outlive the whole run.
    SensorSources s = sources();
    return run(io, gather_sensors(s));
  }
};

MahmSummary summary(std::optional<double> temp, std::optional<double> clock,
                    std::optional<double> power) {
  MahmSummary m;
  m.cpu_temp = temp;
  m.cpu_clock = clock;
  m.cpu_power = power;
  return m;
}

// Optional values must be absent and not zero, since a supplied zero is a reading of its own; the
// byte counts are not optional here and fall back to 0.
void expect_defaults(const SensorReadings& r) {
  EXPECT_FALSE(r.cpu_load);
  EXPECT_FALSE(r.cpu_temp);
  EXPECT_FALSE(r.cpu_freq);
  EXPECT_FALSE(r.cpu_power);
  EXPECT_FALSE(r.memory_percent);
  EXPECT_EQ(r.memory_used_bytes, 0u);
  EXPECT_EQ(r.memory_total_bytes, 0u);
  EXPECT_TRUE(r.gpus.empty());
}

TEST(sensor_gathering, sources_called_in_order) {
  Fake fake;
  const SensorReadings r = fake.gather();
  // The summary comes first because its values decide whether the later sources are needed: a
  // usable temperature in it makes the chain call unnecessary.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"read_all_stats", "cpu_load", "get_cpu_temp",
                                                  "cpu_freq_mhz", "memory", "get_gpu_stats"}));
  EXPECT_EQ(r.cpu_load, 23.0);
  EXPECT_EQ(r.cpu_temp, 45.5);
  EXPECT_EQ(r.cpu_freq, 3600.0);
  EXPECT_FALSE(r.cpu_power);
  EXPECT_EQ(r.memory_percent, 41.5);
  EXPECT_EQ(r.memory_total_bytes, std::uint64_t{1} << 34);
  ASSERT_EQ(r.gpus.size(), 1u);
}

TEST(sensor_gathering, any_failure_after_summary_gives_all_defaults) {
  for (const std::string step : {"cpu_load", "get_cpu_temp", "cpu_freq_mhz", "memory",
                                 "get_gpu_stats"}) {
    SCOPED_TRACE(step);
    Fake fake;
    // The power of 95.0 is known before the failing step, so the test shows that values already
    // gathered are dropped too. The temperature must be absent, or get_cpu_temp would be skipped
    // and its failure never met.
    fake.summary = summary(std::nullopt, std::nullopt, 95.0);
    fake.fail_at = step;
    expect_defaults(fake.gather());
  }
}

TEST(sensor_gathering, failing_summary_only_means_no_summary) {
  Fake fake;
  // This is the one source whose ordinary failure does not reset the readings; gathering goes on
  // as if there were no summary.
  fake.fail_at = "read_all_stats";
  const SensorReadings r = fake.gather();
  EXPECT_EQ(r.cpu_load, 23.0);
  EXPECT_EQ(r.cpu_temp, 45.5);   // from the chain
  EXPECT_EQ(r.cpu_freq, 3600.0); // from the counters
  EXPECT_FALSE(r.cpu_power);
  EXPECT_EQ(r.gpus.size(), 1u);
}

TEST(sensor_gathering, summary_values_taken_when_present_and_not_zero) {
  struct Case {
    std::string name;
    std::optional<MahmSummary> summary;
    std::optional<double> temp, freq, power;
    int chain_calls;
  };
  // A zero in the summary counts as missing. In the second case the temperature falls back to the
  // chain's 45.5 and the clock to the counters' 3600.0, while power has no other source and stays
  // absent.
  const std::vector<Case> cases = {
      {"full", summary(52.0, 4200.0, 65.0), 52.0, 4200.0, 65.0, 0},
      {"zeros", summary(0.0, 0.0, 0.0), 45.5, 3600.0, std::nullopt, 1},
      {"absent_values", summary(std::nullopt, std::nullopt, std::nullopt), 45.5, 3600.0,
       std::nullopt, 1},
      {"no_summary", std::nullopt, 45.5, 3600.0, std::nullopt, 1},
      {"temp_only", summary(61.0, std::nullopt, std::nullopt), 61.0, 3600.0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fake fake;
    fake.summary = c.summary;
    const SensorReadings r = fake.gather();
    EXPECT_EQ(r.cpu_temp, c.temp);
    EXPECT_EQ(r.cpu_freq, c.freq);
    EXPECT_EQ(r.cpu_power, c.power);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "get_cpu_temp"), c.chain_calls);
  }
}

TEST(sensor_gathering, chain_zero_and_counter_frequency) {
  struct Case {
    double chain;
    std::optional<double> counters;
    std::optional<double> temp, freq;
  };
  // Halves go to the even neighbour, so 812.5 gives 812 and 813.5 gives 814; rounding halves up
  // would give 813 for the first. A chain result of 0.0 means no temperature and becomes an absent
  // value.
  const std::vector<Case> cases = {
      {0.0, std::nullopt, std::nullopt, std::nullopt},  // both sent as whole 0
      {38.5, 812.5, 38.5, 812.0},                       // ties to even, still a real
      {38.5, 813.5, 38.5, 814.0},
      {38.5, 2893.4999, 38.5, 2893.0},
  };
  for (const auto& c : cases) {
    Fake fake;
    fake.chain_temp = c.chain;
    fake.freq = c.counters;
    const SensorReadings r = fake.gather();
    EXPECT_EQ(r.cpu_temp, c.temp) << c.chain;
    EXPECT_EQ(r.cpu_freq, c.freq) << (c.counters ? *c.counters : -1);
  }
}

TEST(sensor_gathering, cancellation_is_passed_on) {
  Fake fake;
  SensorSources s = fake.sources();
  s.get_cpu_temp = []() -> asio::awaitable<double> {
    throw boost::system::system_error(asio::error::operation_aborted);
    // Not reached, but without a co_return the lambda would be no coroutine and would throw when
    // called instead of when awaited.
    co_return 0.0;
  };
  asio::io_context io;
  // Unlike the runtime errors of the other tests, operation_aborted must not be turned into
  // default readings; the caller has to see the cancellation.
  EXPECT_THROW(run(io, gather_sensors(s)), boost::system::system_error);
}

TEST(sensor_gathering, empty_chains_give_whole_zero_temperature) {
  asio::io_context io;
  SensorChains chains(io.get_executor());
  Fake fake;
  SensorSources s = fake.sources();
  // This lambda only hands on the chain's own awaitable, so chains has to outlive the run.
  s.get_cpu_temp = [&chains] { return chains.get_cpu_temp(); };
  s.get_gpu_stats = [&chains] { return chains.get_gpu_stats(); };
  const SensorReadings r = run(io, gather_sensors(s));
  EXPECT_FALSE(r.cpu_temp);
  EXPECT_TRUE(r.gpus.empty());
  EXPECT_EQ(r.cpu_load, 23.0);
  EXPECT_EQ(chains.get_afterburner_status(), "ok");
}

}  // namespace
}  // namespace zs
