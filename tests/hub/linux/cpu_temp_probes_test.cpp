// The CPU temperature probes over the Linux stand-in for WMI (the kernel's thermal zones).
#include "hub/cpu_temp_probes.hpp"

#include "platform/linux/wmi_sysfs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace zs {
namespace {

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
