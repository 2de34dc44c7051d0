#include "hub/cpu_temp_probes.hpp"

#include "platform/linux/wmi_sysfs.hpp"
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

constexpr const char* OHM_NS = "root/OpenHardwareMonitor";
constexpr const char* OHM_QUERY = "SELECT Name, Value FROM Sensor WHERE SensorType='Temperature'";
constexpr const char* ACPI_NS = "root\\wmi";
constexpr const char* ACPI_QUERY = "SELECT CurrentTemperature FROM MSAcpi_ThermalZoneTemperature";

WmiRow sensor(std::string name, WmiValue value) { return {{"Name", std::move(name)}, {"Value", std::move(value)}}; }
WmiRow zone(WmiValue tenths_kelvin) { return {{"CurrentTemperature", std::move(tenths_kelvin)}}; }






TEST(cpu_temp_probes, acpi_probe_over_the_linux_thermal_zones) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("zs-probe-thermal-" + std::to_string(std::random_device{}()));
  fs::create_directories(root / "thermal_zone0");
  std::ofstream(root / "thermal_zone0" / "temp") << "40000\n";
  CpuTempProbes probes([&](std::string_view ns) { return platform::wmi_connect_sysfs(ns, root); },
                       [] { return 100.0; });
  const double acpi = probes.get_wmi_temp();
  const double ohm = probes.get_ohm_temp();
  std::error_code ec;
  fs::remove_all(root, ec);
  EXPECT_EQ(acpi, 40.1);  // as the same firmware reading shows on Windows
  EXPECT_EQ(ohm, 0.0);
}

}  // namespace
}  // namespace zs
