/*
 * Builds the table of interfaces that have an IPv4 address by joining two sources. getifaddrs
 * supplies names, flags and addresses, one entry per address, and the interface's sysfs folder
 * supplies the facts from which its kind is classified. Entries are merged by interface name, so
 * sysfs is read once per interface however many addresses it has.
 */
#include "platform/network_adapters.hpp"

#include "platform/linux/network_adapters_sysfs.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <fstream>
#include <system_error>

namespace zs::platform {
namespace fs = std::filesystem;

LinuxInterfaceFacts read_linux_interface_facts(const fs::path& sysfs_net, const std::string& name) {
  LinuxInterfaceFacts facts;
  const fs::path folder = sysfs_net / name;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return facts;
  std::ifstream type_file(folder / "type");
  std::string type_text;
  if (type_file >> type_text) {
    // The whole token must be a number: "1" is stored as 1, while "1x" stops at the x and leaves
    // the type at its default.
    int value = -1;
    auto [ptr, err] = std::from_chars(type_text.data(), type_text.data() + type_text.size(), value);
    if (err == std::errc{} && ptr == type_text.data() + type_text.size()) facts.type = value;
  }
  // A link, whether or not what it points at can be reached from here.
  auto present = [&folder](const char* entry) {
    std::error_code e;
    // A lookup that fails for another reason, such as denied access, does not report not_found, so
    // the error code is tested too and counts as absent.
    return fs::symlink_status(folder / entry, e).type() != fs::file_type::not_found && !e;
  };
  facts.device = present("device");
  facts.wireless = present("wireless") || present("phy80211");
  facts.bridge = present("bridge");
  facts.tun = present("tun_flags");
  return facts;
}

std::vector<NetworkAdapter> list_network_adapters(const fs::path& sysfs_net) {
  std::vector<NetworkAdapter> adapters;
  ifaddrs* list = nullptr;
  // A failure here looks the same to the caller as a machine without adapters: an empty table.
  if (getifaddrs(&list) != 0) return adapters;
  // The list must reach freeifaddrs below, so an exception is caught here; the half-built table is
  // then dropped.
  try {
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      // An interface without an address has a null ifa_addr, so that test must come before the
      // family is read.
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) continue;
      std::array<char, INET_ADDRSTRLEN> text{};
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, text.data(), static_cast<socklen_t>(text.size())) == nullptr) continue;
      // An alias ("eth0:1") belongs to its interface.
      std::string name(entry->ifa_name);
      if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
      NetworkAdapter* adapter = nullptr;
      for (auto& have : adapters) {
        if (have.name == name) adapter = &have;
      }
      if (adapter == nullptr) {
        NetworkAdapter fresh;
        fresh.name = name;
        fresh.kind = classify_linux_interface(name, read_linux_interface_facts(sysfs_net, name));
        // State and kind come from the first entry seen for the name; later entries only add
        // addresses.
        fresh.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        adapters.push_back(std::move(fresh));
        // The pointer holds only until the next push_back, so it is looked up anew for each entry.
        adapter = &adapters.back();
      }
      adapter->ipv4.emplace_back(text.data());
    }
  } catch (...) {
    adapters.clear();
  }
  freeifaddrs(list);
  return adapters;
}

std::vector<NetworkAdapter> list_network_adapters() { return list_network_adapters("/sys/class/net"); }

}  // namespace zs::platform
