/*
 * Runs the sensor chains on real readers while the shared-memory opener and the WMI connector
 * throw, so that nvidia-smi is the only source left to vary. The first test points PATH at a
 * directory that does not exist and expects 0.0 and empty lists, not exceptions. The second uses a
 * fake nvidia-smi that waits for the test, and checks that GPU queries return while it runs, do
 * not start it twice, and give its records once it has answered.
 */
#include "hub/sensor_chains.hpp"

#include "hub/cpu_temp_probes.hpp"
#include "readers/lhm_reader.hpp"
#include "readers/mahm_reader.hpp"

#include "json/json.hpp"

#include "support/fake_nvidia_smi.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include "hub/sensor_chains_support.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <stdlib.h>

namespace zs {
namespace {

namespace asio = boost::asio;

TEST(sensor_chains, real_sources_all_absent_give_empty_values) {
  // No Afterburner mapping, no WMI namespace, no nvidia-smi on PATH.
  const platform::WmiConnector no_wmi = [](std::string_view) -> std::unique_ptr<platform::WmiConnection> {
    throw std::runtime_error("no such namespace");
  };
  MAHMReader mahm("ZsNoSuchMapping", [](std::string_view, std::size_t) -> std::unique_ptr<platform::SharedMemoryView> {
    throw std::runtime_error("no mapping");
  });
  LHMReader lhm(no_wmi);
  // setenv may invalidate the pointer getenv returned, so the value is copied first. An unset PATH
  // is remembered as nullopt, so that the end of the test can unset it again.
  const char* old = std::getenv("PATH");
  const std::optional<std::string> old_path = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("PATH", "/nonexistent", 1);
  {
    // The inner scope ends the pool, which joins its threads, before PATH is put back; no pool
    // thread can then read the environment while it changes.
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
  // The CPU temperature probes may be null here because this test asks for GPU records only.
  SensorChains chains(pool.get_executor(), mahm, lhm, nullptr);

  // Answered while the program still runs: the server thread is not held by it.
  EXPECT_TRUE(chains.get_gpu_stats().empty());
  ASSERT_TRUE(test::FakeNvidiaSmi::wait_until([&] { return fake.last_pid() > 0; }));
  // Signal 0 delivers nothing; a result of 0 says only that the pid still exists.
  EXPECT_EQ(::kill(fake.last_pid(), 0), 0);
  EXPECT_FALSE(fake.exists("ended"));
  EXPECT_TRUE(chains.get_gpu_stats().empty());
  EXPECT_EQ(fake.runs(), 1);

  fake.release();
  std::vector<Json> gpus;
  EXPECT_TRUE(test::FakeNvidiaSmi::wait_until([&] {
    // The last answer is kept in gpus, so the check of the names looks at the same list that ended
    // the wait.
    gpus = chains.get_gpu_stats();
    return !gpus.empty();
  }));
  EXPECT_EQ(names(gpus), std::vector<std::string>{"NVIDIA A"});
  EXPECT_EQ(fake.runs(), 1);
}

}  // namespace
}  // namespace zs
