// The Linux WMI answer with its thermal zone folder as a parameter (the real one is
// /sys/class/thermal), so a test can hand it a folder of its own.
#pragma once

#include "platform/wmi.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace zs::platform {

// As wmi_connect: root\wmi answers SELECT CurrentTemperature FROM MSAcpi_ThermalZoneTemperature
// with one row per readable thermal_zone<N>/temp under `thermal_root`, in zone-number order;
// every other namespace throws WmiNamespaceNotFound.
std::unique_ptr<WmiConnection> wmi_connect_sysfs(std::string_view wmi_namespace,
                                                 std::filesystem::path thermal_root);

}  // namespace zs::platform
