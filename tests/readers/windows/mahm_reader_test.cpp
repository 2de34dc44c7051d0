// The Afterburner reader against another program that owns the named memory (the stand-in
// fake_afterburner), and what it gives once that program has ended.
// Each test names its memory after its own process, so parallel runs in one session never meet.
#include "readers/mahm_reader.hpp"

#include "platform/shared_memory.hpp"
#include "readers/mahm_fixture.hpp"

#include <gtest/gtest.h>

#include "support/windows_programs.hpp"

#include <chrono>
#include <string>
#include <variant>

namespace zs {
namespace {

using namespace std::chrono_literals;

using test::win::MemoryWriter;
using test::win::unique_name;

TEST(mahm_reader_windows, reads_the_writer_then_finds_it_gone) {
  const std::string name = unique_name("MAHMSharedMemory");
  const auto fixture = test::known_machine_fixture().bytes();
  const auto expected = scan_mahm_summary(fixture, *parse_mahm_header(fixture));
  ASSERT_TRUE(expected.has_value());
  {
    MemoryWriter writer("fake_afterburner", name);
    ASSERT_TRUE(writer.ready) << writer.process.seen();
    EXPECT_EQ(*writer.ready, "ready " + std::to_string(fixture.size()));

    MAHMReader reader(name);
    const auto summary = reader.read_all_stats();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->cpu_temp, 52.2);
    EXPECT_EQ(summary->cpu_clock, 4650.0);
    EXPECT_EQ(summary->cpu_power, 88.3);
    EXPECT_EQ(summary->cpu_temp, expected->cpu_temp);
    EXPECT_EQ(summary->cpu_usage, expected->cpu_usage);
    ASSERT_EQ(summary->gpus.size(), 1u);
    EXPECT_EQ(json::to_wire(summary->gpus[0]), json::to_wire(expected->gpus[0]));
    EXPECT_EQ(json::to_wire(reader.read_gpu_stats().at(0)), json::to_wire(expected->gpus[0]));
    EXPECT_TRUE(reader.connected());
    EXPECT_EQ(reader.header(), *parse_mahm_header(fixture));
  }
  // The writer has ended and its memory with it.
  MAHMReader late(name);
  EXPECT_FALSE(late.connect());
  EXPECT_FALSE(late.read_all_stats().has_value());
  EXPECT_TRUE(late.read_gpu_stats().empty());
  EXPECT_EQ(late.read_cpu_temp(), std::nullopt);
  EXPECT_THROW(platform::open_shared_memory(name, 0), platform::SharedMemoryNotFound);
}

}  // namespace
}  // namespace zs
