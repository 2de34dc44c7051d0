// The Linux adapter table with its sysfs folder as a parameter (the real one is
// /sys/class/net), so a test can hand it a tree of its own.
#pragma once

#include "common/adapter_rules.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zs::platform {

// What `sysfs_net`/<name> shows of the interface; a missing folder shows nothing (type -1).
LinuxInterfaceFacts read_linux_interface_facts(const std::filesystem::path& sysfs_net, const std::string& name);

// list_network_adapters with the kinds read from `sysfs_net`; the names, states (IFF_UP and
// IFF_RUNNING) and addresses come from getifaddrs.
std::vector<NetworkAdapter> list_network_adapters(const std::filesystem::path& sysfs_net);

}  // namespace zs::platform
