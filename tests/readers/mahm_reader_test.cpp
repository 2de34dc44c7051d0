/*
 * Checks how a reader connects to a shared memory, scans its entries and reports its state, using
 * in-memory bytes in place of the real facility. A test builds the bytes with MahmFixture, puts
 * them in a FakeMemory and hands its opener to a MAHMReader; some tests skip the reader and call
 * the scan functions on plain bytes. Connecting costs two opener calls, a probe and then the full
 * view, and the view is held for later reads, so the call and live-view counts show when the
 * reader connected or let go. The opener keeps a pointer to its FakeMemory, which therefore has to
 * be declared before the reader and outlive it.
 */
#include "readers/mahm_reader.hpp"

#include "common/source_status.hpp"
#include "json/json.hpp"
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

// ---- connect ------------------------------------------------------------------------------

TEST(mahm_reader, signature_decides_connect) {
  struct Case {
    std::array<std::uint8_t, 4> signature;
    bool accepted;
  };
  // Next to the accepted signatures stand near misses: one letter in the wrong case, the same
  // letters in another order, and the bytes of an accepted signature reversed. Only an exact match
  // of four bytes may connect.
  const Case cases[] = {
      {{'M', 'A', 'H', 'M'}, true},        {{'M', 'H', 'A', 'M'}, true},
      {{0xAD, 0xDE, 0x00, 0x00}, true},    {{0x00, 0x00, 0x00, 0x00}, false},
      {{0x00, 0x00, 0xDE, 0xAD}, false},   {{'M', 'A', 'H', 'm'}, false},
      {{'H', 'A', 'M', 'M'}, false},
  };
  for (const Case& c : cases) {
    MahmFixture f = fixture({{"CPU temperature", 50.0f}});
    f.signature = c.signature;
    FakeMemory memory(f.bytes());
    MAHMReader reader("zs_fake", memory.opener());
    // Declared outside the lambda so that the summary is still there after the output has been
    // captured.
    std::optional<MahmSummary> summary;
    const std::string out = captured_stdout_of([&] { summary = reader.read_all_stats(); });
    EXPECT_EQ(summary.has_value(), c.accepted) << int(c.signature[0]);
    EXPECT_EQ(reader.connected(), c.accepted);
    // A rejected signature costs the probe only, and says nothing.
    EXPECT_EQ(memory.calls(), c.accepted ? 2 : 1);
    EXPECT_EQ(out, "");
    if (c.accepted) {
      EXPECT_EQ(summary->cpu_temp, 50.0);
    }
  }
}

TEST(mahm_reader, afterburner_not_running_gives_empty_values_quietly) {
  // With no object the opener throws SharedMemoryNotFound on the probe, so each of the four reads
  // costs one call. The reader has to treat this error as normal and print nothing, unlike the
  // other mapping errors, which it prints.
  FakeMemory memory;
  MAHMReader reader("zs_fake", memory.opener());
  const std::string out = captured_stdout_of([&] {
    EXPECT_FALSE(reader.read_all_stats());
    EXPECT_TRUE(reader.read_gpu_stats().empty());
    EXPECT_FALSE(reader.read_cpu_temp());
    EXPECT_FALSE(reader.read_cpu_usage());
  });
  EXPECT_EQ(out, "");
  EXPECT_FALSE(reader.connected());
  // Every read tried to connect.
  EXPECT_EQ(memory.calls(), 4);
}

TEST(mahm_reader, construction_touches_nothing) {
  // The memory here is sound and could be mapped, so zero calls shows that the constructor leaves
  // connecting to the first read and that the header stays at its defaults until then.
  FakeMemory memory(fixture({}).bytes());
  MAHMReader reader("zs_fake", memory.opener());
  EXPECT_EQ(memory.calls(), 0);
  EXPECT_FALSE(reader.connected());
  EXPECT_EQ(reader.header(), MahmHeader{});
}

TEST(mahm_reader, connect_failure_is_printed_and_retried) {
  struct Case {
    const char* what;
    // Counts opener calls from 1, so 1 hits the probe and 2 the full view; 0 matches no call. The
    // retry further down uses later call numbers and is not hit again.
    int fail_on;         // opener call that throws; 0: none
    MahmFixture memory;  // what is there
    std::string message_start;
  };
  MahmFixture good = fixture({{"CPU usage", 12.0f}});
  // The header asks for 32 + 5 * 1324 = 6652 bytes while the object holds 4096, so the size check
  // in FakeMemory throws.
  MahmFixture too_large = good;  // the header claims more than the object holds
  too_large.entry_count = 5;
  too_large.object_size = 4096;
  MahmFixture hostile = good;
  // With all three fields at 2^32 - 1 the view size is (2^32 - 1) * 2^32, which just fits in 64
  // bits. Worked out in 32 bits it would wrap to a small size that could be mapped.
  hostile.header_size = hostile.entry_size = 0xFFFFFFFFu;
  hostile.entry_count = 0xFFFFFFFFu;
  // Has to be set: otherwise the fixture would try to allocate the whole size the header claims.
  // Entry writes that start past byte 4096 are dropped.
  hostile.object_size = 4096;
  const Case cases[] = {
      {"probe fails", 1, good, "Error connecting to MAHM: mmap(/zs_fake): "},
      {"full view fails", 2, good, "Error connecting to MAHM: mmap(/zs_fake): "},
      {"view larger than the object", 0, too_large, "Error connecting to MAHM: fstat(/zs_fake)"},
      {"hostile header", 0, hostile, "Error connecting to MAHM: fstat(/zs_fake)"},
  };
  for (const Case& c : cases) {
    FakeMemory memory(c.memory.bytes());
    memory.fail_on_call(c.fail_on);
    MAHMReader reader("zs_fake", memory.opener());
    const std::string out = captured_stdout_of([&] { EXPECT_FALSE(reader.read_cpu_usage()) << c.what; });
    // rfind with position 0 tests for a prefix. Only the start is compared because the system's
    // own error text may follow it.
    EXPECT_EQ(out.rfind(c.message_start, 0), 0u) << c.what << ": " << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_FALSE(reader.connected()) << c.what;
    // When the second mapping throws, the view of the probe must be gone too, so a failed connect
    // leaves nothing mapped.
    EXPECT_EQ(memory.live_views(), 0) << c.what;

    // The next read connects again; with the object set right it succeeds.
    memory.set(good.bytes());
    EXPECT_EQ(reader.read_cpu_usage(), 12.0) << c.what;
    EXPECT_TRUE(reader.connected()) << c.what;
  }
}

// ---- entries: names, values and the GPU rules ---------------------------------------------

TEST(mahm_reader, entry_count_zero_gives_an_empty_summary) {
  FakeMemory memory(fixture({}).bytes());
  MAHMReader reader("zs_fake", memory.opener());
  // A memory without entries is a success: the summary exists but holds no values, and the view
  // stays held. A missing summary would mean that connecting or scanning failed.
  const auto summary = reader.read_all_stats();
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->cpu_temp);
  EXPECT_FALSE(summary->cpu_usage);
  EXPECT_FALSE(summary->cpu_clock);
  EXPECT_FALSE(summary->cpu_power);
  EXPECT_TRUE(summary->gpus.empty());
  EXPECT_TRUE(reader.read_gpu_stats().empty());
  EXPECT_FALSE(reader.read_cpu_temp());
  EXPECT_TRUE(reader.connected());
}

TEST(mahm_reader, gpu_metric_rules) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, float>> entries;
    // Expected results are compared as wire text, so the order of the GPU records counts as well
    // as their values.
    std::string all_stats;  // gpus of the summary
    // Kept apart from all_stats because the two reads differ on names without a GPU number: the
    // summary files some of them under GPU 1, the GPU list leaves them out.
    std::string gpu_stats;
  };
  // Only the plain usage and the memory usage set fields. The FB, bus and VID entries that follow
  // must not overwrite the load of 37, though their names end in "usage" as well.
  const std::string usage_family = wire({gpu("1", {{"load", 37.0}, {"memory_used", 512.0}})});
  // Thirty digits do not fit in a 64-bit integer, so a GPU number has to be compared and written
  // back without going through one. This one must sort last, with its digits intact.
  const std::string huge = "123456789012345678901234567890";
  // Rounding acts on the float as stored: 812.5 is a true tie and goes to the even 812, 813.5 goes
  // to 814, but 0.35f is slightly below 0.35 and so gives 0.3. In the sorting case "GPU01" and
  // "GPU1" are the same GPU, and the later entry's load of 4 replaces the 3.
  const Case cases[] = {
      {"usage family",
       {{"GPU1 usage", 37}, {"GPU1 memory usage", 512}, {"GPU1 FB usage", 12},
        {"GPU1 bus usage", 3}, {"GPU1 VID usage", 0}},
       usage_family, usage_family},
      {"later temperature overwrites",
       {{"GPU1 temperature", 61}, {"GPU1 temperature 2", 58}},
       wire({gpu("1", {{"temperature", 58.0}})}), wire({gpu("1", {{"temperature", 58.0}})})},
      {"hot spot is its own field, added last",
       {{"GPU1 temperature", 61}, {"GPU1 Temperature Hotspot", 70.5f}},
       wire({gpu("1", {{"temperature", 61.0}, {"temperature_hotspot", 70.5}})}),
       wire({gpu("1", {{"temperature", 61.0}, {"temperature_hotspot", 70.5}})})},
      {"clocks round to whole, ties to even",
       {{"GPU1 core clock", 812.5f}, {"GPU2 core clock", 813.5f}, {"GPU3 clock", 1000.4f}},
       wire({gpu("1", {{"clock", 812.0}}), gpu("2", {{"clock", 814.0}}),
             gpu("3", {{"clock", 1000.0}})}),
       wire({gpu("1", {{"clock", 812.0}}), gpu("2", {{"clock", 814.0}}),
             gpu("3", {{"clock", 1000.0}})})},
      {"memory clock, fan, power",
       {{"GPU1 memory clock", 2.5f}, {"GPU1 fan speed", 41.5f}, {"GPU1 power", 0.25f},
        {"GPU2 fan tachometer", 1200.6f}, {"GPU2 power", 0.35f}},
       wire({gpu("1", {{"memory_clock", 2.0}, {"fan_speed", 42.0}, {"power", 0.2}}),
             gpu("2", {{"fan_speed", 1201.0}, {"power", 0.3}})}),
       wire({gpu("1", {{"memory_clock", 2.0}, {"fan_speed", 42.0}, {"power", 0.2}}),
             gpu("2", {{"fan_speed", 1201.0}, {"power", 0.3}})})},
      {"unrounded values keep the float's exact value",
       {{"GPU1 usage", 45.7f}, {"GPU1 memory usage", 0.0f}},
       wire({gpu("1", {{"load", 45.70000076293945}, {"memory_used", 0.0}})}),
       wire({gpu("1", {{"load", 45.70000076293945}, {"memory_used", 0.0}})})},
      {"an unknown metric still makes the record",
       {{"GPU3 shader clock", 900}}, wire({gpu("3")}), wire({gpu("3")})},
      {"numbers sort as numbers, leading zeros fold",
       {{"GPU10 usage", 1}, {"GPU2 usage", 2}, {"GPU01 usage", 3}, {"GPU1 usage", 4},
        {"GPU" + huge + " usage", 5}, {"GPU0 usage", 6}, {"GPUGPU7 usage", 7}},
       wire({gpu("0", {{"load", 6.0}}), gpu("1", {{"load", 4.0}}), gpu("2", {{"load", 2.0}}),
             gpu("7", {{"load", 7.0}}), gpu("10", {{"load", 1.0}}), gpu(huge, {{"load", 5.0}})}),
       wire({gpu("0", {{"load", 6.0}}), gpu("1", {{"load", 4.0}}), gpu("2", {{"load", 2.0}}),
             gpu("7", {{"load", 7.0}}), gpu("10", {{"load", 1.0}}), gpu(huge, {{"load", 5.0}})})},
      {"names without a GPU number go to GPU 1 in the summary only",
       {{"GPU temperature", 50}, {"Core clock", 900.5f}, {"Memory clock", 3000}},
       wire({gpu("1", {{"temperature", 50.0}, {"clock", 900.0}, {"memory_clock", 3000.0}})}),
       "[]"},
      {"first word that is not GPU plus digits",
       {{"GPU1a usage", 9}, {"GPUx", 1}, {"GPU 2 usage", 8}},
       // "GPU 2 usage": first word "GPU" -> GPU 1, metric "2 usage" -> load
       wire({gpu("1", {{"load", 8.0}})}), "[]"},
      {"names that do not start with GPU",
       {{"memory clock", 1}, {"core clock", 2}, {"Fan speed", 3}, {"gpu1 usage", 4}}, "[]", "[]"},
  };
  for (const Case& c : cases) {
    MahmFixture f;
    for (const auto& [name, value] : c.entries) f.add(name, value);
    FakeMemory memory(f.bytes());
    MAHMReader reader("zs_fake", memory.opener());
    const auto summary = reader.read_all_stats();
    // ASSERT rather than EXPECT, since the next line dereferences the summary.
    ASSERT_TRUE(summary) << c.what;
    EXPECT_EQ(wire(summary->gpus), c.all_stats) << c.what;
    // Reads through the view that read_all_stats left held, so both results come from the same
    // bytes.
    EXPECT_EQ(wire(reader.read_gpu_stats()), c.gpu_stats) << c.what;
  }
}

TEST(mahm_reader, summary_cpu_rules) {
  struct Expected {
    // A field left empty means that the summary must have no value there, which is not the same as
    // 0.0.
    std::optional<double> temp, usage, clock, power;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, float>> entries;
    Expected expected;
  };
  // The explicit length keeps what follows the inner NUL; built from the literal alone, the string
  // would end at "CPU usage". 9 + 1 + 5 characters make 15, and 15 + 1 + 5 make 21 for the
  // temperature.
  const std::string stale_usage("CPU usage\0stale", 15);
  const std::string stale_temp("CPU temperature\0stale", 21);
  // The rules differ by field. For the temperature the first positive reading counts until the
  // exact name "CPU temperature" appears, which then holds even at 0 or -1. Usage and power take
  // the last entry, the clock the first. Temperature, usage and power keep one decimal, with ties
  // to even (48.25 gives 48.2), while the clock becomes whole (45.4 gives 45).
  const Case cases[] = {
      {"first positive CPU temperature, ties to even",
       {{"CPU1 temperature", 0}, {"CPU2 temperature", 48.25f}, {"CPU3 temperature", 60}},
       {48.2, {}, {}, {}}},
      {"the exact name overwrites whatever its value",
       {{"CPU1 temperature", 0}, {"CPU2 temperature", 48.25f}, {"CPU temperature", -1}},
       {-1.0, {}, {}, {}}},
      {"a later other name does not replace the exact one",
       {{"CPU temperature", 0}, {"CPU2 Temperature", 55}}, {0.0, {}, {}, {}}},
      {"GPU in the name keeps it out of the CPU temperature",
       {{"CPU temperature (GPU)", 70}, {"cpu temperature", 71}}, {}},
      {"usage and power: the last wins",
       {{"CPU usage", 10}, {"CPU usage", 20.25f}, {"CPU power", 50}, {"CPU power", 50.05f}},
       {{}, 20.2, {}, 50.0}},
      {"clock: the first wins",
       {{"CPU clock", 45.4f}, {"CPU clock", 36}}, {{}, {}, 45.0, {}}},
      {"an inner NUL keeps the exact rules off, not the substring rules",
       {{stale_usage, 30}, {stale_temp, 40}}, {40.0, {}, {}, {}}},
      {"NULs at both ends are removed",
       {{std::string("\0\0CPU usage", 11), 33}, {std::string("CPU clock\0\0\0", 12), 900}},
       {{}, 33.0, 900.0, {}}},
  };
  for (const Case& c : cases) {
    MahmFixture f;
    for (const auto& [name, value] : c.entries) f.add(name, value);
    // Calls the scan without a reader. MappedFixture cuts the bytes to the size the header
    // describes, because the fixture pads its memory and a real view would not include that
    // padding.
    const MappedFixture view(f);
    const auto summary = scan_mahm_summary(view.bytes, view.header);
    ASSERT_TRUE(summary) << c.what;
    EXPECT_EQ(summary->cpu_temp, c.expected.temp) << c.what;
    EXPECT_EQ(summary->cpu_usage, c.expected.usage) << c.what;
    EXPECT_EQ(summary->cpu_clock, c.expected.clock) << c.what;
    EXPECT_EQ(summary->cpu_power, c.expected.power) << c.what;
  }
}

TEST(mahm_reader, cpu_temp_and_usage_reads) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, float>> entries;
    std::optional<double> temp, usage;
  };
  // The single reads follow other rules than the summary. Here the exact temperature name has no
  // precedence: a 0 is passed over and 52.3 from "CPU1 temperature" is taken, where the summary
  // would keep 0.0. Usage takes the first exact match, so -5.25 gives -5.2, where the summary
  // would end with the later 9.
  const Case cases[] = {
      {"zero passed over", {{"CPU temperature", 0}, {"CPU1 temperature", 52.3f}}, 52.3, {}},
      {"case of temperature does not matter", {{"CPU Package Temperature", 45.25f}}, 45.2, {}},
      {"only readings of 0 or less", {{"CPU temperature", -3}, {"CPU1 temperature", 0}}, {}, {}},
      {"no CPU in the name", {{"GPU temperature", 60}, {"cpu temperature", 61}}, {}, {}},
      {"usage whatever its sign", {{"CPU usage", -5.25f}, {"CPU usage", 9}}, {}, -5.2},
      {"usage by exact name only",
       {{std::string("CPU usage\0x", 11), 7}, {"CPU usage total", 8}}, {}, {}},
  };
  for (const Case& c : cases) {
    MahmFixture f;
    for (const auto& [name, value] : c.entries) f.add(name, value);
    FakeMemory memory(f.bytes());
    // One reader serves both reads, and a read that finds nothing must not disturb the next.
    MAHMReader reader("zs_fake", memory.opener());
    EXPECT_EQ(reader.read_cpu_temp(), c.temp) << c.what;
    EXPECT_EQ(reader.read_cpu_usage(), c.usage) << c.what;
  }
}

TEST(mahm_reader, name_field_is_260_bytes) {
  // 5 + 250 + 5 = 260 characters fill the field with no NUL to end it, so the scan has to stop by
  // width and still find "power" in the last five bytes.
  const std::string filled = "GPU1 " + std::string(250, 'x') + "power";       // exactly 260
  // 5 + 255 already reach 260, so the field ends before "power". The name still yields a record
  // for GPU 2, but its 99 belongs to no known metric and every field keeps its initial value.
  const std::string cut = "GPU2 " + std::string(255, 'x') + "power";          // "power" cut off
  const MappedFixture view(fixture({{filled, 120.25f}, {cut, 99}}));
  const auto gpus = scan_mahm_gpus(view.bytes, view.header);
  ASSERT_TRUE(gpus);
  EXPECT_EQ(wire(*gpus), wire({gpu("1", {{"power", 120.2}}), gpu("2")}));
}

// ---- the end of the view --------------------------------------------------------------------

TEST(mahm_reader, view_end_rules) {
  struct Case {
    const char* what;
    std::uint32_t header_size, entry_size;
    // Left empty, the count is the number of entries; 3 with two entries written makes the view
    // longer than those entries need.
    std::optional<std::uint32_t> count;
    std::vector<std::pair<std::string, float>> entries;
    std::optional<std::string> all_stats;  // gpus of the summary; none: no summary
    std::optional<double> summary_cpu_temp;
    // "[]" stands both for a scan that found no GPU and for one that failed;
    // connected_after_gpu_stats tells the two apart.
    std::string gpu_stats;
    std::optional<double> cpu_temp;
    bool connected_after_all_stats;
    bool connected_after_gpu_stats;
  };
  // A value lies 1300 bytes after the start of its entry. If that place is past the end of the
  // view, the scan stops and keeps what it has; if it is at the end, or fewer than four bytes
  // remain, the read fails. With entries of 1000 bytes the second value is at 32 + 1000 + 1300 =
  // 2332, past 2032; with 650 it is at 1982, exactly the end. The GPU list makes its record from
  // the name before it reads the value, so GPU 2 appears there but not in the summary.
  const Case cases[] = {
      // view 2032: the second value lies at 2332
      {"value past the end ends the scan", 32, 1000, {},
       {{"CPU temperature", 50}, {"GPU2 usage", 40}},
       "[]", 50.0, wire({gpu("2")}), 50.0, true, true},
      {"what came before the end stands", 32, 1000, {},
       {{"GPU2 usage", 40}, {"CPU temperature", 50}},
       wire({gpu("2", {{"load", 40.0}})}), {}, wire({gpu("2", {{"load", 40.0}})}), {}, true, true},
      // view 1982: the second value starts exactly at the end
      {"value at the very end is a read failure", 32, 650, 3u,
       {{"CPU temperature", 52.3f}, {"GPU1 usage", 40}},
       {}, {}, "[]", 52.3, false, false},
      // view 1334: two bytes of the value are inside
      {"value cut short is a read failure", 32, 1302, {},
       {{"CPU temperature", 50}},
       {}, {}, "[]", {}, false, true},
      // view 42: the name holds 10 bytes, the value lies beyond
      {"name cut by the end", 32, 10, {},
       {{"GPU7 usage and more", 1}}, "[]", {}, wire({gpu("7")}), {}, true, true},
      {"header size 0 and no entries: an empty view", 0, 1324, 0u, {}, "[]", {}, "[]", {}, true,
       true},
      {"entry size 0 with the largest count", 32, 0, 0xFFFFFFFFu,
       {{"CPU temperature", 50}}, "[]", {}, "[]", {}, true, true},
  };
  for (const Case& c : cases) {
    MahmFixture f;
    f.header_size = c.header_size;
    f.entry_size = c.entry_size;
    f.entry_count = c.count;
    for (const auto& [name, value] : c.entries) f.add(name, value);
    // The object also holds the value bytes written beyond the view, for example up to 2336 in the
    // first case. So it is the length of the view, not a lack of data, that has to stop the scan.
    FakeMemory memory(f.bytes());

    // Each read gets its own reader, because a failing scan drops the view and would change what
    // the next read starts from.
    MAHMReader summary_reader("zs_fake", memory.opener());
    const auto summary = summary_reader.read_all_stats();
    ASSERT_EQ(summary.has_value(), c.all_stats.has_value()) << c.what;
    if (summary) {
      EXPECT_EQ(wire(summary->gpus), *c.all_stats) << c.what;
      EXPECT_EQ(summary->cpu_temp, c.summary_cpu_temp) << c.what;
    }
    EXPECT_EQ(summary_reader.connected(), c.connected_after_all_stats) << c.what;

    MAHMReader gpu_reader("zs_fake", memory.opener());
    // A scan only fails on a value it reads. In the cut-short case the sole entry is a CPU
    // temperature, which the GPU scan skips, so it stays connected although the summary fails on
    // the same bytes.
    EXPECT_EQ(wire(gpu_reader.read_gpu_stats()), c.gpu_stats) << c.what;
    EXPECT_EQ(gpu_reader.connected(), c.connected_after_gpu_stats) << c.what;

    // The CPU reads never drop the view.
    MAHMReader temp_reader("zs_fake", memory.opener());
    // In the case with the value at the very end this still gives 52.3: the scan returns at the
    // first entry and does not reach the bad one.
    EXPECT_EQ(temp_reader.read_cpu_temp(), c.cpu_temp) << c.what;
    EXPECT_EQ(temp_reader.read_cpu_usage(), std::nullopt) << c.what;
    EXPECT_TRUE(temp_reader.connected()) << c.what;
  }
}

TEST(mahm_reader, scans_stay_inside_a_short_view) {
  // The header describes more than the bytes handed over: entry 1 starts at 1356.
  MahmFixture f = fixture({{"GPU1 usage", 10}, {"GPU2 usage", 20}, {"GPU3 usage", 30}});
  const std::vector<std::byte> bytes = f.bytes();
  // Parsed from the full bytes, so it keeps describing three entries, a view of 32 + 3 * 1324 =
  // 4004 bytes, while the spans below are shorter.
  const MahmHeader header = *parse_mahm_header(bytes);
  const auto cut = [&](std::size_t n) { return std::span<const std::byte>(bytes.data(), n); };
  // the name of entry 1 lies beyond the end
  EXPECT_EQ(wire(*scan_mahm_gpus(cut(1350), header)), wire({gpu("1", {{"load", 10.0}})}));
  // its name is inside, its value beyond
  EXPECT_EQ(wire(*scan_mahm_gpus(cut(1400), header)), wire({gpu("1", {{"load", 10.0}}), gpu("2")}));

  // Headers that describe far more than there is end every scan at the view's end.
  const MahmHeader hostile[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0, 0xFFFFFFFFu, 1},
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {static_cast<std::uint32_t>(bytes.size()), 0xFFFFFFFFu, 0},
  };
  // The header fields are in the order header size, entry count, entry size. With entry size 1
  // each step moves one byte, so entries overlap and the scan must end after at most as many steps
  // as there are bytes. With entry size 0 it starts at the end and must not go round 2^32 - 1
  // times.
  for (const MahmHeader& h : hostile) {
    const auto summary = scan_mahm_summary(bytes, h);
    const auto gpus = scan_mahm_gpus(bytes, h);
    // The results of the two CPU scans are not checked; what counts is that they return without
    // reading outside the bytes.
    scan_mahm_cpu_temp(bytes, h);
    scan_mahm_cpu_usage(bytes, h);
    // A scan may fail here, but if it succeeds it can list no more than the three GPUs whose names
    // were written.
    EXPECT_TRUE(!summary || summary->gpus.size() <= 3);
    EXPECT_TRUE(!gpus || gpus->size() <= 3);
  }
}

TEST(mahm_reader, header_fields_are_little_endian) {
  // Just the header: a fixture would size the memory to the whole (huge) view.
  std::vector<std::byte> bytes(64);
  std::memcpy(bytes.data(), mahm::SIGNATURES[2].data(), 4);
  // The twelve bytes all differ, so a swapped byte order or two swapped fields would show. They
  // are written from offset 8 with the lowest byte first: byte 8 gets 0x04, byte 11 gets 0x01.
  const std::uint32_t fields[] = {0x01020304, 0x0A0B0C0D, 0x11223344};
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t b = 0; b < 4; ++b) {
      bytes[8 + 4 * k + b] = std::byte{static_cast<std::uint8_t>(fields[k] >> (8 * b))};
    }
  }
  const auto header = parse_mahm_header(bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, (MahmHeader{0x01020304, 0x0A0B0C0D, 0x11223344}));
  // The product needs more than 32 bits, so view_size has to widen its factors before it
  // multiplies.
  EXPECT_EQ(header->view_size(), 0x01020304ull + 0x0A0B0C0Dull * 0x11223344ull);
  // The last field covers bytes 16 to 19, so 20 bytes are the least that can be parsed and 19 must
  // give no header.
  EXPECT_FALSE(parse_mahm_header(std::span<const std::byte>(bytes.data(), 19)));
}

// ---- state --------------------------------------------------------------------------------

TEST(mahm_reader, failing_scan_closes_the_view_and_next_read_reconnects) {
  MahmFixture f = fixture({{"CPU temperature", 52.3f}, {"GPU1 usage", 40}});
  f.entry_size = 650;  // the second value starts at the view's end
  f.entry_count = 3;
  FakeMemory memory(f.bytes());
  MAHMReader reader("zs_fake", memory.opener());

  EXPECT_FALSE(reader.read_all_stats());
  EXPECT_FALSE(reader.connected());
  EXPECT_EQ(memory.live_views(), 0);
  EXPECT_EQ(memory.calls(), 2);

  // The same faulty layout serves here, since the temperature is found in the first entry.
  // Connecting again takes calls 3 and 4.
  EXPECT_EQ(reader.read_cpu_temp(), 52.3);
  EXPECT_TRUE(reader.connected());
  EXPECT_EQ(memory.calls(), 4);
  EXPECT_EQ(reader.read_cpu_temp(), 52.3);
  EXPECT_EQ(memory.calls(), 4);  // the held view serves

  // Fails on the view held since the last connect, so it costs no opener call but drops that view.
  EXPECT_TRUE(reader.read_gpu_stats().empty());
  EXPECT_FALSE(reader.connected());
  EXPECT_EQ(memory.live_views(), 0);

  // Afterburner rewrites its memory with a sound layout: the next read takes it.
  memory.set(fixture({{"CPU temperature", 60}}).bytes());
  const auto summary = reader.read_all_stats();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->cpu_temp, 60.0);
  EXPECT_EQ(memory.calls(), 6);
}

TEST(mahm_reader, cpu_read_failure_keeps_the_view) {
  MahmFixture f = fixture({{"CPU temperature", 50}});
  // The view is 32 + 1302 = 1334 bytes long and the value starts at 1332, so two of its four bytes
  // are missing. A CPU read answers this with no value and keeps the view, which is why two
  // failing reads cost only the two calls of one connect.
  f.entry_size = 1302;
  FakeMemory memory(f.bytes());
  MAHMReader reader("zs_fake", memory.opener());
  EXPECT_FALSE(reader.read_cpu_temp());
  EXPECT_FALSE(reader.read_cpu_temp());
  EXPECT_TRUE(reader.connected());
  EXPECT_EQ(memory.calls(), 2);
}

TEST(mahm_reader, held_view_is_read_as_it_stands) {
  FakeMemory memory(fixture({{"CPU temperature", 50}, {"GPU1 usage", 10}}).bytes());
  MAHMReader reader("zs_fake", memory.opener());
  ASSERT_TRUE(reader.connect());
  const MahmHeader connected_header = reader.header();

  // New values and even a new header in the memory: values follow, the header does not.
  const std::vector<std::byte> rewritten =
      fixture({{"CPU temperature", 51}, {"GPU1 usage", 11}}).bytes();
  std::vector<std::byte>& live = memory.live_bytes();
  // Overwrites the bytes in place. Both fixtures have the same layout and therefore the same size,
  // and the vector is not reallocated, so the held view sees the change.
  std::copy(rewritten.begin(), rewritten.end(), live.begin());
  std::fill(live.begin(), live.begin() + 4, std::byte{0});  // signature gone
  // The count was 2 and is little-endian, so clearing its lowest byte makes it 0. GPU1 is still
  // found below because scans go by the header taken at connect.
  live[mahm::ENTRY_COUNT_OFFSET] = std::byte{0};             // no entries
  EXPECT_EQ(reader.read_cpu_temp(), 51.0);
  EXPECT_EQ(wire(reader.read_gpu_stats()), wire({gpu("1", {{"load", 11.0}})}));
  EXPECT_EQ(reader.header(), connected_header);
  EXPECT_EQ(memory.calls(), 2);

  // Afterburner ends: the held view still serves.
  memory.remove();
  EXPECT_EQ(reader.read_cpu_temp(), 51.0);
}

TEST(mahm_reader, rejected_signature_keeps_the_last_header) {
  MahmFixture first = fixture({{"GPU1 usage", 1}});
  first.entry_size = 1302;  // a failing scan, to get back to not connected
  FakeMemory memory(first.bytes());
  MAHMReader reader("zs_fake", memory.opener());
  EXPECT_TRUE(reader.read_gpu_stats().empty());
  ASSERT_FALSE(reader.connected());
  const MahmHeader last = reader.header();
  // The header stays readable after the view is dropped. The rejected memory has two entries of
  // 1324 bytes, so a header taken over from it would show in the comparison below.
  EXPECT_EQ(last, (MahmHeader{32, 1, 1302}));

  MahmFixture rejected = fixture({{"GPU1 usage", 1}, {"GPU2 usage", 2}});
  rejected.signature = {0, 0, 0, 0};
  memory.set(rejected.bytes());
  EXPECT_FALSE(reader.connect());
  EXPECT_EQ(reader.header(), last);
}

// A worker-thread CPU temperature scan may overlap summary and GPU scans that fail and drop
// the view; the worker's scan keeps reading the view it started with.
TEST(mahm_reader, overlapping_scans_with_a_close) {
  // The temperature comes first and reads well, while the second entry makes each summary and GPU
  // scan fail. So the main thread keeps dropping views as the workers scan.
  MahmFixture f = fixture({{"CPU temperature", 52.3f}, {"GPU1 usage", 40}});
  f.entry_size = 650;
  f.entry_count = 3;
  // With copied views an unmapped one is filled with 0xFF. A worker that read on after its view
  // was gone would lose the name or the value and not get 52.3.
  FakeMemory memory(f.bytes(), /*copy_views=*/true);
  MAHMReader reader("zs_fake", memory.opener());

  constexpr int ROUNDS = 400;
  std::atomic<int> wrong_temps{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 2; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        // An empty result also compares unequal to 52.3, so a failed connect or scan in a worker
        // is counted too.
        if (reader.read_cpu_temp() != 52.3) ++wrong_temps;
      }
    });
  }
  int summaries = 0;
  int gpu_lists = 0;
  for (int i = 0; i < ROUNDS; ++i) {
    if (reader.read_all_stats()) ++summaries;
    if (!reader.read_gpu_stats().empty()) ++gpu_lists;
  }
  // The workers use the reader and the counter by reference, so they have to end before the
  // results are checked and before either goes out of scope.
  for (std::thread& w : workers) w.join();

  EXPECT_EQ(wrong_temps, 0);
  EXPECT_EQ(summaries, 0);
  EXPECT_EQ(gpu_lists, 0);
  // If a worker connected last, its view is still held; more than one would mean that a replaced
  // view was leaked. The GPU scan that follows fails on whatever view it gets and drops it, so the
  // count must then be 0.
  EXPECT_LE(memory.live_views(), 1);
  reader.read_gpu_stats();
  EXPECT_EQ(memory.live_views(), 0);
}

// ---- the real facility ----------------------------------------------------------------------

// ---- the line on the board of sources -------------------------------------------------------

SourceStatus afterburner_line(const SourceBoard& board) {
  for (const SourceStatus& entry : board.list()) {
    if (entry.name == "afterburner") return entry;
  }
  // ADD_FAILURE marks the test as failed but does not stop it, so a default status is returned for
  // the caller to compare.
  ADD_FAILURE() << "no afterburner line";
  return {};
}

TEST(source_reporting, afterburner_line_says_whether_anything_useful_comes) {
  struct Case {
    const char* what;
    // A function that makes the memory, since FakeMemory holds a mutex and atomics and cannot be
    // copied or moved into a table.
    std::function<std::unique_ptr<FakeMemory>()> memory;
    SourceState expected;
    std::string detail;
  };
  // The state depends on useful values, not on a successful connect. A lone temperature of 0 does
  // give a summary with 0.0 in it, yet the line reads absent, as it does without entries. Failed
  // is kept for a memory that exists but cannot be mapped or recognised.
  const std::vector<Case> cases = {
      {"not running", [] { return std::make_unique<FakeMemory>(); }, SourceState::absent,
       "shared memory zs_fake not found"},
      {"CPU and one GPU",
       [] {
         return std::make_unique<FakeMemory>(
             fixture({{"CPU temperature", 50.0f}, {"CPU usage", 12.0f}, {"GPU1 usage", 97.0f}}).bytes());
       },
       SourceState::ok, "CPU temperature, CPU load, 1 GPU"},
      // Afterburner runs with no monitoring entry switched on: the memory is there, the values not.
      {"no entries", [] { return std::make_unique<FakeMemory>(test::MahmFixture().bytes()); }, SourceState::absent,
       "shared memory found, no CPU or GPU values in it"},
      {"only zeros", [] { return std::make_unique<FakeMemory>(fixture({{"CPU temperature", 0.0f}}).bytes()); },
       SourceState::absent, "shared memory found, no CPU or GPU values in it"},
      {"wrong signature",
       [] {
         test::MahmFixture f = fixture({{"CPU temperature", 50.0f}});
         f.signature = {0, 0, 0, 0};
         return std::make_unique<FakeMemory>(f.bytes());
       },
       SourceState::failed, "zs_fake found, header not recognised"},
      {"mapping failing",
       [] {
         auto memory = std::make_unique<FakeMemory>(fixture({{"CPU temperature", 50.0f}}).bytes());
         // Call 1 is the probe, so the mapping fails before any header has been read.
         memory->fail_on_call(1);
         return memory;
       },
       SourceState::failed, "cannot map zs_fake: mmap(/zs_fake): Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<FakeMemory> memory = c.memory();
    SourceBoard board([] { return std::int64_t{7}; });
    MAHMReader reader("zs_fake", memory->opener());
    // Attached before the first read, since it is the read that writes the line.
    reader.set_reporter(SourceReporter(board, "afterburner"));
    // Captured only to keep the connect error of the mapping case out of the test output; the text
    // is not checked.
    captured_stdout_of([&] { reader.read_all_stats(); });
    const SourceStatus line = afterburner_line(board);
    EXPECT_EQ(line.state, c.expected);
    EXPECT_EQ(line.detail, c.detail);
  }
}

TEST(source_reporting, afterburner_line_follows_the_program_starting_and_stopping) {
  FakeMemory memory;
  std::int64_t now = 10;
  // Reads the variable at each call, so setting now to 20 dates the later report.
  SourceBoard board([&now] { return now; });
  MAHMReader reader("zs_fake", memory.opener());
  reader.set_reporter(SourceReporter(board, "afterburner"));
  reader.read_all_stats();
  EXPECT_EQ(afterburner_line(board).state, SourceState::absent);
  now = 20;
  // The first read found nothing and so holds no view; the next one connects again and finds the
  // new object through the same opener.
  memory.set(fixture({{"CPU temperature", 50.0f}}).bytes());
  reader.read_all_stats();
  // Compares the whole status, time included: 20 shows that the line was rewritten by the second
  // read and not left from the first. The detail names the temperature alone because it is the
  // only value present.
  EXPECT_EQ(afterburner_line(board), (SourceStatus{"afterburner", SourceState::ok, "CPU temperature", 20}));
}

}  // namespace
}  // namespace zs
