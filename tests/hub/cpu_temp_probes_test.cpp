/*
 * Checks the two temperature readers of CpuTempProbes against a scripted FakeWmi: get_ohm_temp
 * picks from a list of named sensors, get_wmi_temp converts a raw ACPI zone reading. Both return
 * 0.0 for a miss. The clock is a lambda, so the pause after a miss is tested without waiting, and
 * the fake's connection count shows whether a call reached WMI at all.
 */
#include "hub/cpu_temp_probes.hpp"

#include "support/fake_wmi.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zs {
namespace {

using platform::WmiRow;
using platform::WmiValue;
using testing::FakeWmi;

// The connected namespaces are compared as exact text, so the forward slash here and the backslash
// in ACPI_NS both matter.
constexpr const char* OHM_NS = "root/OpenHardwareMonitor";
constexpr const char* OHM_QUERY = "SELECT Name, Value FROM Sensor WHERE SensorType='Temperature'";
constexpr const char* ACPI_NS = "root\\wmi";
constexpr const char* ACPI_QUERY = "SELECT CurrentTemperature FROM MSAcpi_ThermalZoneTemperature";

// The value keeps its variant type, so a case can supply a real, an integer, a string or nothing.
WmiRow sensor(std::string name, WmiValue value) { return {{"Name", std::move(name)}, {"Value", std::move(value)}}; }
// Takes tenths of a kelvin: 3132 is 313.2 K, or about 40.05 °C.
WmiRow zone(WmiValue tenths_kelvin) { return {{"CurrentTemperature", std::move(tenths_kelvin)}}; }

TEST(cpu_temp_probes, acpi_conversion_range_then_rounding) {
  struct Case {
    WmiValue tenths_kelvin;
    double expected;  // 0.0: a miss
  };
  // In binary, 313.2 - 273.15 is a hair above 40.05, and 393.1 - 273.15 a hair above
  // 119.95 (inside the range; only the rounding reaches 120.0).
  const std::vector<Case> cases = {
      {std::int64_t{3132}, 40.1},   // 40.05000000000001
      {std::int64_t{3931}, 120.0},  // 119.95000000000005
      {std::int64_t{3932}, 0.0},    // 120.05000000000001
      {std::int64_t{2831}, 0.0},    // 9.950000000000045
      {std::int64_t{2832}, 10.1},   // 10.05000000000001
      {std::int64_t{3182}, 45.1},
      {3185.0, 45.4},               // a real reading as well
      {std::monostate{}, 0.0},
      {std::string("3132"), 0.0},
  };
  // A new fake and new probes for each case; otherwise the pause after one miss would silence the
  // next case under the fixed clock.
  for (const auto& c : cases) {
    FakeWmi wmi;
    wmi.answer(ACPI_NS, ACPI_QUERY, {zone(c.tenths_kelvin)});
    CpuTempProbes probes(wmi.connector(), [] { return 1000.0; });
    EXPECT_EQ(probes.get_wmi_temp(), c.expected) << ::testing::PrintToString(c.tenths_kelvin);
    EXPECT_EQ(wmi.connects(), std::vector<std::string>{ACPI_NS});
    EXPECT_EQ(wmi.queries(), std::vector<std::string>{ACPI_QUERY});
    // The connection must be closed after a miss as well as after a hit.
    EXPECT_EQ(wmi.open_connections(), 0);
  }
}

TEST(cpu_temp_probes, acpi_first_zone_wins) {
  struct Case {
    std::vector<WmiRow> zones;
    double expected;
  };
  // 3500 would be a plausible 76.85 °C, but it is not consulted even when the first zone gives
  // -73.15.
  const std::vector<Case> cases = {
      {{zone(std::int64_t{3132}), zone(std::int64_t{3500})}, 40.1},
      {{zone(std::int64_t{2000}), zone(std::int64_t{3500})}, 0.0},  // an implausible first zone is a miss
      {{}, 0.0},
  };
  for (const auto& c : cases) {
    FakeWmi wmi;
    wmi.answer(ACPI_NS, ACPI_QUERY, c.zones);
    CpuTempProbes probes(wmi.connector(), [] { return 1000.0; });
    EXPECT_EQ(probes.get_wmi_temp(), c.expected);
  }
}

TEST(cpu_temp_probes, ohm_sensor_rules) {
  struct Case {
    const char* what;
    std::vector<WmiRow> sensors;
    double expected;
  };
  // Unlike the ACPI zones, an implausible sensor is passed over and the scan goes on: 125.0 is
  // skipped and 52.375 becomes 52.4. A text value ends the scan instead, so the 50.0 behind it is
  // not used. "GPU Core" is skipped despite containing "Core".
  const std::vector<Case> cases = {
      {"gpu and zero skipped", {sensor("GPU Core", 60.0), sensor("Core #1", 0.0), sensor("CPU Package", 45.53)}, 45.5},
      {"implausible passed over", {sensor("CPU Core", 125.0), sensor("CPU Package", 52.375)}, 52.4},
      {"bounds are exclusive", {sensor("CPU Core", 10.0), sensor("CPU Core", 120.0)}, 0.0},
      {"empty value counts as 0", {sensor("CPU Core", std::monostate{}), sensor("Package", std::int64_t{48})}, 48.0},
      {"single precision as OHM publishes it", {sensor("CPU Package", static_cast<double>(45.53f))}, 45.5},
      {"a value that is no number is a miss", {sensor("CPU Core", std::string("n/a")), sensor("CPU Package", 50.0)}, 0.0},
      {"names are case-sensitive", {sensor("cpu package", 50.0)}, 0.0},
      {"no sensors", {}, 0.0},
  };
  for (const auto& c : cases) {
    FakeWmi wmi;
    wmi.answer(OHM_NS, OHM_QUERY, c.sensors);
    CpuTempProbes probes(wmi.connector(), [] { return 1000.0; });
    EXPECT_EQ(probes.get_ohm_temp(), c.expected) << c.what;
    EXPECT_EQ(wmi.connects(), std::vector<std::string>{OHM_NS}) << c.what;
    EXPECT_EQ(wmi.open_connections(), 0) << c.what;
  }
}

TEST(cpu_temp_probes, back_off_after_a_miss) {
  // Both probes must follow the same timing, so the whole sequence runs once for each.
  for (const bool acpi : {false, true}) {
    FakeWmi wmi;  // no namespace yet: every attempt misses
    double now = 0.0;
    // Reads `now` by reference, so assigning to it moves the probe's clock.
    CpuTempProbes probes(wmi.connector(), [&] { return now; });
    auto call = [&] { return acpi ? probes.get_wmi_temp() : probes.get_ohm_temp(); };

    EXPECT_EQ(call(), 0.0);  // the first call queries, also at clock 0
    EXPECT_EQ(wmi.connect_count(), 1);
    // The miss at 0.0 blocks attempts until 5.0; 4.999 is still too early, and exactly 5.0 is
    // allowed.
    now = 4.999;
    EXPECT_EQ(call(), 0.0);
    EXPECT_EQ(wmi.connect_count(), 1) << "no WMI call while backing off";

    if (acpi) {
      wmi.answer(ACPI_NS, ACPI_QUERY, {zone(std::int64_t{3132})});
    } else {
      wmi.answer(OHM_NS, OHM_QUERY, {sensor("CPU Package", 50.0)});
    }
    now = 5.0;
    EXPECT_EQ(call(), acpi ? 40.1 : 50.0);
    EXPECT_EQ(wmi.connect_count(), 2);
    now = 5.1;  // a success leaves the probe ready
    EXPECT_EQ(call(), acpi ? 40.1 : 50.0);
    EXPECT_EQ(wmi.connect_count(), 3);

    wmi.fail_on_call(2);  // the query of the next call
    now = 6.0;
    EXPECT_EQ(call(), 0.0);
    // The connection was already open when the query failed, and must be released on that path
    // too.
    EXPECT_EQ(wmi.open_connections(), 0);
    // The new pause counts from the failure at 6.0, so it ends at 11.0 and not at 10.9.
    now = 10.9;
    EXPECT_EQ(call(), 0.0);
    // One miss, two hits and the failed query make four connections; the call at 10.9 adds none.
    EXPECT_EQ(wmi.connect_count(), 4);
    now = 11.0;
    EXPECT_EQ(call(), acpi ? 40.1 : 50.0);
    EXPECT_EQ(wmi.connect_count(), 5);
  }
}

TEST(cpu_temp_probes, the_two_probes_back_off_apart) {
  FakeWmi wmi;
  wmi.answer(ACPI_NS, ACPI_QUERY, {zone(std::int64_t{3132})});
  // The clock stands still, so the second call falls inside the pause the first one started; a
  // shared pause would make it return 0.0.
  CpuTempProbes probes(wmi.connector(), [] { return 100.0; });
  EXPECT_EQ(probes.get_ohm_temp(), 0.0);  // OpenHardwareMonitor not running
  EXPECT_EQ(probes.get_wmi_temp(), 40.1);
}


}  // namespace
}  // namespace zs
