/*
 * Runs MAHMReader against a real shared-memory object, whose bytes come from a MahmFixture and are
 * published under a name by ShmTestObject. A held mapping has to show later writes and outlive the
 * removal of the name. An absent object gives empty results in silence, while one shorter than its
 * header claims is reported and leaves the reader disconnected.
 */
#include "readers/mahm_reader.hpp"

#include "json/json.hpp"
#include "platform/linux/shm_test_object.hpp"
#include "readers/mahm_fixture.hpp"
#include "readers/mahm_reader_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zs {
namespace {

// ---- the real facility ----------------------------------------------------------------------

TEST(mahm_reader, reads_a_real_shared_memory_object) {
  MahmFixture f = fixture({{"CPU temperature", 47.25f},
                           {"CPU usage", 12.5f},
                           {"CPU clock", 4200.5f},
                           {"CPU power", 65.25f},
                           {"GPU1 usage", 99},
                           {"GPU1 temperature", 64},
                           {"GPU1 temperature hotspot", 75.5f}});
  const std::vector<std::byte> bytes = f.bytes();
  test::ShmTestObject object("zs_mahm_test", bytes.size());
  object.write(bytes);

  MAHMReader reader(object.name());
  const std::string out = captured_stdout_of([&] {
    const auto summary = reader.read_all_stats();
    ASSERT_TRUE(summary);
    // Exact halves go to the even neighbour: 47.25 reads as 47.2, and 4200.5, rounded to a whole
    // number, as 4200.0.
    EXPECT_EQ(summary->cpu_temp, 47.2);
    EXPECT_EQ(summary->cpu_usage, 12.5);
    EXPECT_EQ(summary->cpu_clock, 4200.0);
    EXPECT_EQ(summary->cpu_power, 65.2);
    const std::string expected = wire(
        {gpu("1", {{"load", 99.0}, {"temperature", 64.0}, {"temperature_hotspot", 75.5}})});
    EXPECT_EQ(wire(summary->gpus), expected);
    EXPECT_EQ(wire(reader.read_gpu_stats()), expected);
  });
  EXPECT_EQ(out, "");

  // Afterburner writes a new value into its memory; the held view shows it.
  const float hotter = 49.0f;
  // The header takes 32 bytes and CPU temperature is entry 0, so its value lies VALUE_OFFSET bytes
  // after that.
  const std::size_t value_at = 32 + mahm::VALUE_OFFSET;
  object.write(std::as_bytes(std::span<const float, 1>(&hotter, 1)), value_at);
  EXPECT_EQ(reader.read_cpu_temp(), 49.0);

  // The name goes away; the mapping stays.
  object.unlink();
  EXPECT_EQ(reader.read_cpu_usage(), 12.5);
}

TEST(mahm_reader, real_facility_without_the_object) {
  // Creating and then unlinking leaves a name with no object behind it.
  test::ShmTestObject made("zs_mahm_test", 16);
  const std::string name = made.name();
  made.unlink();
  MAHMReader reader(name);
  const std::string out = captured_stdout_of([&] {
    EXPECT_FALSE(reader.read_all_stats());
    EXPECT_TRUE(reader.read_gpu_stats().empty());
    EXPECT_FALSE(reader.read_cpu_temp());
  });
  EXPECT_EQ(out, "");
}

TEST(mahm_reader, real_object_smaller_than_its_header_says) {
  MahmFixture f = fixture({{"CPU usage", 5}});
  f.entry_count = 100;  // 132 kB claimed
  // The object ends at 4096 bytes although the header describes 32 + 100 * 1324 = 132432.
  f.object_size = 4096;
  const std::vector<std::byte> bytes = f.bytes();
  test::ShmTestObject object("zs_mahm_test", bytes.size());
  object.write(bytes);
  MAHMReader reader(object.name());
  const std::string out = captured_stdout_of([&] { EXPECT_FALSE(reader.read_cpu_usage()); });
  // rfind limited to position 0 is a prefix test; the text after the object's name is left open.
  EXPECT_EQ(out.rfind("Error connecting to MAHM: fstat(/" + object.name() + ")", 0), 0u) << out;
  EXPECT_FALSE(reader.connected());
}

}  // namespace
}  // namespace zs
