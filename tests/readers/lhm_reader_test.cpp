#include "readers/lhm_reader.hpp"

#include "json/json.hpp"
#include "support/fake_wmi.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zs {
namespace {

using platform::WmiRow;
using platform::WmiValue;
using testing::FakeWmi;

constexpr const char* NS = "root/LibreHardwareMonitor";
constexpr const char* CPU_QUERY = "SELECT Name, Value, Parent FROM Sensor WHERE SensorType='Temperature'";
constexpr const char* HW_QUERY = "SELECT HardwareType, Name, Identifier FROM Hardware";

// Gives the per-GPU query for one Identifier; with "/hw/0" it ends in WHERE Parent='/hw/0'.
// gpus_in_hardware_order compares these strings with the queries actually made, so spacing and
// column order count.
std::string sensors_of(const std::string& id) {
  return "SELECT Name, Value, SensorType FROM Sensor WHERE Parent='" + id + "'";
}

WmiRow temp_sensor(std::string name, WmiValue value) {
  return {{"Name", std::move(name)}, {"Value", std::move(value)}};
}
// The type comes first here although SensorType is the last property of the row. Type and name are
// both strings, so swapped arguments would still compile and just build a row that matches no
// rule.
WmiRow gpu_sensor(std::string type, std::string name, WmiValue value) {
  return {{"Name", std::move(name)}, {"Value", std::move(value)}, {"SensorType", std::move(type)}};
}
WmiRow hardware(std::string type, std::string name, std::string id) {
  return {{"HardwareType", std::move(type)}, {"Name", std::move(name)}, {"Identifier", std::move(id)}};
}

TEST(lhm_reader, parse_value_cases) {
  struct Case {
    WmiValue value;
    std::optional<double> expected;
  };
  // Text has to be a number as a whole once outer spaces are dropped: "12abc" gives nothing rather
  // than 12. One comma serves as the decimal point, so "45,5" is 45.5, but "1,234,5" is rejected
  // instead of being read with thousands separators. A bool is not taken as 1. The expected
  // fractions are exact in binary, which lets EXPECT_EQ compare doubles directly.
  const std::vector<Case> cases = {
      {45.5, 45.5},
      {std::int64_t{48}, 48.0},
      {std::string("45,5"), 45.5},
      {std::string("52.375"), 52.375},
      {std::string(" -3,25 "), -3.25},
      {std::string("+7"), 7.0},
      {std::string("1e2"), 100.0},
      {std::string("1,234,5"), std::nullopt},
      {std::string("abc"), std::nullopt},
      {std::string("12abc"), std::nullopt},
      {std::string(""), std::nullopt},
      {std::monostate{}, std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LHMReader::_parse_value(c.value), c.expected) << ::testing::PrintToString(c.value);
  }
}

TEST(lhm_reader, cpu_temp_rules) {
  struct Case {
    const char* what;
    std::vector<WmiRow> sensors;
    std::optional<double> expected;
  };
  // A row counts when its name holds "Core" or "Package" in that exact case, does not belong to a
  // GPU, and its value parses to more than 0. Rows that fail are passed over, not treated as
  // errors, so a later row can still supply the result. Rounding to one decimal happens in this
  // read: 52.375 becomes 52.4 here, while _parse_value returns it unchanged.
  const std::vector<Case> cases = {
      {"gpu skipped, zero skipped, package rounded ties-to-even",
       {temp_sensor("GPU Core", 60.0), temp_sensor("Core #1", 0.0), temp_sensor("CPU Package", 52.375)},
       52.4},
      {"text with a decimal comma", {temp_sensor("CPU Core #1", std::string("45,5"))}, 45.5},
      {"empty value skipped", {temp_sensor("CPU Package", std::monostate{}), temp_sensor("Core #2", 41.0)}, 41.0},
      {"unreadable text skipped", {temp_sensor("CPU Package", std::string("n/a")), temp_sensor("Core #2", 41.0)}, 41.0},
      {"no plausibility range", {temp_sensor("CPU Core", 150.0)}, 150.0},
      {"whole number", {temp_sensor("Package", std::int64_t{48})}, 48.0},
      {"names are case-sensitive", {temp_sensor("cpu package", 50.0), temp_sensor("CORE", 50.0)}, std::nullopt},
      {"negative is not above 0", {temp_sensor("CPU Core", -5.0)}, std::nullopt},
      {"no sensors", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeWmi wmi;
    wmi.answer(NS, CPU_QUERY, c.sensors);
    LHMReader reader(wmi.connector());
    EXPECT_EQ(reader.read_cpu_temp(), c.expected) << c.what;
    // Finding no usable sensor is not a connection failure: even the cases that expect nullopt
    // make exactly one connect.
    EXPECT_EQ(wmi.connects(), std::vector<std::string>{NS}) << c.what;
  }
}

WmiRow temp_of(std::string parent, std::string name, WmiValue value) {
  return {{"Name", std::move(name)}, {"Value", std::move(value)}, {"Parent", std::move(parent)}};
}

// With the sensors' hardware known, the CPU's own sensors win over the board's "CPU" ones,
// which come first in the tree.
TEST(lhm_reader, cpu_temp_from_the_cpu_hardware) {
  struct Case {
    const char* what;
    std::vector<WmiRow> sensors;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"board first", {temp_of("/lpc/nct6799d/0", "CPU Core", 55.0), temp_of("/amdcpu/0", "Core (Tctl/Tdie)", 61.5)}, 61.5},
      {"Zen with offset: Tdie", {temp_of("/amdcpu/0", "Core (Tctl)", 71.5), temp_of("/amdcpu/0", "Core (Tdie)", 51.54)}, 51.5},
      {"Intel package", {temp_of("/lpc/nct6687d/0", "CPU", 56.5), temp_of("/intelcpu/0", "Core Max", 63.0),
                         temp_of("/intelcpu/0", "CPU Package", 61.5)}, 61.5},
      {"0 is no value there", {temp_of("/intelcpu/0", "CPU Package", 0.0), temp_of("/intelcpu/0", "Core Max", 63.0)}, 63.0},
      {"no CPU hardware: the name rule", {temp_of("/lpc/nct6799d/0", "CPU Core", 55.0)}, 55.0},
      {"CPU without a value: the name rule", {temp_of("/lpc/nct6799d/0", "CPU Core", 55.0), temp_of("/amdcpu/0", "Core (Tctl/Tdie)", 0.0)}, 55.0},
  };
  for (const auto& c : cases) {
    FakeWmi wmi;
    wmi.answer(NS, CPU_QUERY, c.sensors);
    LHMReader reader(wmi.connector());
    EXPECT_EQ(reader.read_cpu_temp(), c.expected) << c.what;
  }
}

TEST(lhm_reader, gpu_hardware_test) {
  struct Case {
    const char* type;
    const char* name;
    bool taken;
  };
  // The name is matched without regard to case, and the type can also qualify a row: "GPU" takes
  // the Intel adapter, while "GpuIntel" with the same name does not. "AMD" alone is not enough, or
  // the Ryzen processor would be listed as a GPU.
  const std::vector<Case> cases = {
      {"GpuIntel", "Intel UHD Graphics 630", false},
      {"GPU", "Intel UHD Graphics 630", true},
      {"GpuNvidia", "NVIDIA GeForce RTX 3080", true},
      {"Other", "nViDiA something", true},
      {"GpuAmd", "AMD RADEON RX 6800", true},
      {"Other", "Virtual gpu adapter", true},
      {"Cpu", "AMD Ryzen 7 5800X", false},
      {"Motherboard", "ASUS PRIME", false},
  };
  for (const auto& c : cases) {
    FakeWmi wmi;
    wmi.answer(NS, HW_QUERY, {hardware(c.type, c.name, "/hw/0")});
    // A GPU with an empty sensor list still yields a record, so the record count below depends on
    // the hardware test alone.
    wmi.answer(NS, sensors_of("/hw/0"), {});
    LHMReader reader(wmi.connector());
    EXPECT_EQ(reader.read_gpu_stats().size(), c.taken ? 1u : 0u) << c.type << " / " << c.name;
  }
}

TEST(lhm_reader, gpu_sensor_rules) {
  struct Case {
    WmiRow sensor;
    const char* field;  // nullptr: nothing set
    double value;
  };
  // Sensor type and name decide the field together: "GPU Core" feeds load, temperature or clock
  // depending on the type. The spelling of the hot spot matters too, since "GPU Hot Spot" gets its
  // own field while "GPU Core Hotspot" goes to temperature.
  const std::vector<Case> cases = {
      {gpu_sensor("Load", "GPU Core", 37.0), "load", 37.0},
      {gpu_sensor("Load", "GPU Memory Controller", 12.0), nullptr, 0},
      {gpu_sensor("Temperature", "GPU Core", 61.0), "temperature", 61.0},
      {gpu_sensor("SmallData", "GPU Memory Used", 512.0), "memory_used", 512.0},
      {gpu_sensor("Data", "GPU Memory Used", 3.5), "memory_used", 3.5},
      {gpu_sensor("SmallData", "GPU Memory Total", 8192.0), nullptr, 0},
      {gpu_sensor("Clock", "GPU Core", 915.0), "clock", 915.0},
      {gpu_sensor("Clock", "GPU Memory", 875.0), nullptr, 0},
      {gpu_sensor("Fan", "GPU Fan", 640.0), "fan_speed", 640.0},
      {gpu_sensor("Power", "GPU Package", 120.5), "power", 120.5},
      {gpu_sensor("Temperature", "GPU Hot Spot", 75.0), "temperature_hotspot", 75.0},
      {gpu_sensor("Temperature", "GPU Core Hotspot", 80.0), "temperature", 80.0},
      {gpu_sensor("Control", "GPU Fan", 40.0), nullptr, 0},
      {gpu_sensor("Fan", "GPU Fan", std::monostate{}), nullptr, 0},
      {gpu_sensor("Power", "GPU Package", std::string("45,5")), "power", 45.5},
      {gpu_sensor("Fan", "GPU Fan", std::int64_t{1200}), "fan_speed", 1200.0},
  };
  for (const auto& c : cases) {
    FakeWmi wmi;
    wmi.answer(NS, HW_QUERY, {hardware("GpuNvidia", "NVIDIA A", "/gpu-nvidia/0")});
    wmi.answer(NS, sensors_of("/gpu-nvidia/0"), {c.sensor});
    LHMReader reader(wmi.connector());
    const auto records = reader.read_gpu_stats();
    ASSERT_EQ(records.size(), 1u);

    // Starts from the record of a GPU with no usable sensors and changes at most one field.
    // Comparing the whole serialized record also catches a sensor that sets a second field or adds
    // an unexpected key.
    Json expected = json::parse(
        R"({"id":"/gpu-nvidia/0","name":"NVIDIA A","load":0,"memory_used":0,"memory_total":0,)"
        R"("temperature":0,"clock":0,"fan_speed":0,"power":0})");
    if (c.field) expected[c.field] = c.value;
    EXPECT_EQ(json::to_wire(records[0]), json::to_wire(expected)) << ::testing::PrintToString(c.sensor);
  }
}

TEST(lhm_reader, gpu_record_from_a_full_sensor_list) {
  FakeWmi wmi;
  wmi.answer(NS, HW_QUERY, {hardware("GpuNvidia", "NVIDIA GeForce RTX 3080", "/gpu-nvidia/0")});
  wmi.answer(NS, sensors_of("/gpu-nvidia/0"),
             {gpu_sensor("Load", "GPU Core", 37.0), gpu_sensor("Temperature", "GPU Core", 61.0),
              gpu_sensor("Temperature", "GPU Hot Spot", 75.0), gpu_sensor("SmallData", "GPU Memory Used", 512.0),
              gpu_sensor("Clock", "GPU Core", 915.0), gpu_sensor("Clock", "GPU Memory", 875.0),
              gpu_sensor("Fan", "GPU Fan", 640.0), gpu_sensor("Power", "GPU Package", 120.5),
              gpu_sensor("Load", "GPU Core", 38.0)});  // a later sensor overwrites
  LHMReader reader(wmi.connector());
  const auto records = reader.read_gpu_stats();
  ASSERT_EQ(records.size(), 1u);
  // The text comparison fixes key order and number form as well. Fields that no sensor set stay
  // the integer 0, while set ones are doubles such as 38.0. temperature_hotspot comes last, after
  // the fixed fields, although its sensor is third in the list.
  EXPECT_EQ(json::to_wire(records[0]),
            R"({"id":"/gpu-nvidia/0","name":"NVIDIA GeForce RTX 3080","load":38.0,"memory_used":512.0,)"
            R"("memory_total":0,"temperature":61.0,"clock":915.0,"fan_speed":640.0,"power":120.5,)"
            R"("temperature_hotspot":75.0})");
}

// Two GPUs: one connect, the hardware query, one sensor query per GPU.
void answer_two_gpus(FakeWmi& wmi) {
  // The Intel row has no sensor answer because the reader skips that adapter and never asks for
  // its sensors.
  wmi.answer(NS, HW_QUERY,
             {hardware("GpuIntel", "Intel UHD Graphics 630", "/gpu-intel/0"),
              hardware("GpuNvidia", "NVIDIA A", "/gpu-nvidia/0"), hardware("GpuAmd", "AMD Radeon B", "/gpu-amd/0")});
  wmi.answer(NS, sensors_of("/gpu-nvidia/0"), {gpu_sensor("Load", "GPU Core", 10.0)});
  wmi.answer(NS, sensors_of("/gpu-amd/0"), {gpu_sensor("Load", "GPU Core", 20.0)});
}

TEST(lhm_reader, gpus_in_hardware_order) {
  FakeWmi wmi;
  answer_two_gpus(wmi);
  LHMReader reader(wmi.connector());
  const auto records = reader.read_gpu_stats();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("id").get<std::string>(), "/gpu-nvidia/0");
  EXPECT_EQ(records[1].at("id").get<std::string>(), "/gpu-amd/0");
  EXPECT_EQ(wmi.queries(), (std::vector<std::string>{HW_QUERY, sensors_of("/gpu-nvidia/0"), sensors_of("/gpu-amd/0")}));
}

TEST(lhm_reader, failure_on_every_call_then_reconnect) {
  // The count relies on answer_two_gpus: the skipped Intel adapter costs no query. Adding a GPU
  // there means raising this number, or the last query would go untested.
  constexpr int GPU_CALLS = 4;  // connect, hardware, two sensor lists
  for (int n = 1; n <= GPU_CALLS; ++n) {
    FakeWmi wmi;
    answer_two_gpus(wmi);
    LHMReader reader(wmi.connector());
    wmi.fail_on_call(n);
    // With n = 4 the first GPU has already been read when the second sensor query fails, yet the
    // result is empty: a partial list is not returned.
    EXPECT_TRUE(reader.read_gpu_stats().empty()) << "failing call " << n;
    EXPECT_FALSE(reader.connected());
    EXPECT_EQ(wmi.open_connections(), 0) << "failing call " << n;
    EXPECT_EQ(reader.read_gpu_stats().size(), 2u) << "failing call " << n;
    EXPECT_TRUE(reader.connected());
    // A failed connect is counted too, so the total is 2 even for n = 1, where the first attempt
    // never succeeded.
    EXPECT_EQ(wmi.connect_count(), 2) << "failing call " << n;
  }
  constexpr int CPU_CALLS = 2;  // connect, sensor list
  for (int n = 1; n <= CPU_CALLS; ++n) {
    FakeWmi wmi;
    wmi.answer(NS, CPU_QUERY, {temp_sensor("CPU Package", 50.0)});
    LHMReader reader(wmi.connector());
    wmi.fail_on_call(n);
    EXPECT_EQ(reader.read_cpu_temp(), std::nullopt) << "failing call " << n;
    EXPECT_EQ(reader.read_cpu_temp(), 50.0) << "failing call " << n;
    EXPECT_EQ(wmi.connect_count(), 2) << "failing call " << n;
  }
}

TEST(lhm_reader, not_running_tries_again_each_call) {
  FakeWmi wmi;  // no namespace at all
  LHMReader reader(wmi.connector());
  EXPECT_EQ(reader.read_cpu_temp(), std::nullopt);
  EXPECT_TRUE(reader.read_gpu_stats().empty());
  EXPECT_FALSE(reader.connect());
  // Two reads and one explicit connect() make three attempts, so a failed connect is not
  // remembered and the reader can pick up a namespace that appears later.
  EXPECT_EQ(wmi.connect_count(), 3);
}

TEST(lhm_reader, a_property_of_the_wrong_kind_fails_the_read) {
  FakeWmi wmi;
  // The second row has an empty Name and lacks the other two properties. It costs the whole read,
  // including the valid NVIDIA row before it, unlike an empty Value, which only skips its sensor.
  wmi.answer(NS, HW_QUERY, {hardware("GpuNvidia", "NVIDIA A", "/gpu-nvidia/0"), {{"Name", std::monostate{}}}});
  wmi.answer(NS, sensors_of("/gpu-nvidia/0"), {});
  wmi.answer(NS, CPU_QUERY, {{{"Name", std::int64_t{1}}, {"Value", 50.0}}});
  LHMReader reader(wmi.connector());
  EXPECT_TRUE(reader.read_gpu_stats().empty());
  EXPECT_EQ(reader.read_cpu_temp(), std::nullopt);
  EXPECT_FALSE(reader.connected());
}

TEST(lhm_reader, connection_is_kept_per_thread) {
  FakeWmi wmi;
  wmi.answer(NS, CPU_QUERY, {temp_sensor("CPU Package", 50.0)});
  LHMReader reader(wmi.connector());
  EXPECT_EQ(reader.read_cpu_temp(), 50.0);
  EXPECT_EQ(reader.read_cpu_temp(), 50.0);
  EXPECT_EQ(wmi.connect_count(), 1);

  // Another thread never uses this thread's connection (the fake refuses that) but makes
  // and keeps its own.
  std::optional<double> first, second;
  std::thread worker([&] {
    first = reader.read_cpu_temp();
    second = reader.read_cpu_temp();
  });
  // The join has to come before the checks: the worker writes first and second through references,
  // and reading them earlier would be a data race.
  worker.join();
  EXPECT_EQ(first, 50.0);
  EXPECT_EQ(second, 50.0);
  EXPECT_EQ(wmi.connect_count(), 2);
  // The count staying at 2 shows that the worker's connect did not replace or close this thread's
  // connection.
  EXPECT_EQ(reader.read_cpu_temp(), 50.0);
  EXPECT_EQ(wmi.connect_count(), 2);
}

TEST(lhm_reader, a_failure_on_one_thread_reconnects_every_thread) {
  FakeWmi wmi;
  wmi.answer(NS, CPU_QUERY, {temp_sensor("CPU Package", 50.0)});
  LHMReader reader(wmi.connector());
  EXPECT_EQ(reader.read_cpu_temp(), 50.0);  // connect 1, this thread

  std::optional<double> on_worker;
  std::thread([&] {
    // The number counts from this point, not from the start of the test: this thread's earlier
    // connect and query are not included, so 2 means the worker's query.
    wmi.fail_on_call(2);  // connect 2 succeeds, its query fails
    on_worker = reader.read_cpu_temp();
  }).join();
  EXPECT_EQ(on_worker, std::nullopt);
  EXPECT_EQ(wmi.connect_count(), 2);

  EXPECT_EQ(reader.read_cpu_temp(), 50.0);  // this thread connects afresh
  EXPECT_EQ(wmi.connect_count(), 3);
}

}  // namespace
}  // namespace zs
