#include "platform/linux/network_adapters_sysfs.hpp"
#include "platform/network_adapters.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

// A sysfs net folder of our own, laid out as the kernel lays out /sys/class/net/<name>.
struct FakeSysfs {
  fs::path root = fs::temp_directory_path() / ("zs-sysfs-" + std::to_string(getpid()));
  FakeSysfs() { fs::create_directories(root); }
  ~FakeSysfs() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path add(const std::string& name, int type) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    std::ofstream(folder / "type") << type << "\n";
    return folder;
  }
};

TEST(network_adapters_linux, sysfs_facts_and_the_kind_they_give) {
  FakeSysfs sysfs;
  // Links to a device tree that is not there: the link itself is what counts.
  fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:1f.6", sysfs.add("enp0s31f6", 1) / "device");
  const fs::path wifi = sysfs.add("wlp0s20f3", 1);
  fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.3", wifi / "device");
  fs::create_directory_symlink("../../ieee80211/phy0", wifi / "phy80211");
  const fs::path wifi_old = sysfs.add("wlan1", 1);
  fs::create_directory_symlink("../../../devices/platform/soc/mmc1", wifi_old / "device");
  fs::create_directory(wifi_old / "wireless");
  fs::create_directory(sysfs.add("docker0", 1) / "bridge");
  fs::create_directory(sysfs.add("lan0", 1) / "bridge");  // a bridge under any name
  std::ofstream(sysfs.add("tun0", 65534) / "tun_flags") << "0x1001\n";
  std::ofstream(sysfs.add("myvpn", 1) / "tun_flags") << "0x1002\n";  // a tap under any name
  sysfs.add("wg0", 65534);
  sysfs.add("dummy0", 1);  // no device: a dummy, a veth, a macvlan
  sysfs.add("lo", 772);
  fs::create_directories(sysfs.root / "garbled");
  std::ofstream(sysfs.root / "garbled" / "type") << "ether\n";

  const std::vector<std::pair<std::string, AdapterKind>> expected = {
      {"enp0s31f6", AdapterKind::ethernet}, {"wlp0s20f3", AdapterKind::wifi},
      {"wlan1", AdapterKind::wifi},         {"docker0", AdapterKind::virtual_adapter},
      {"lan0", AdapterKind::virtual_adapter}, {"tun0", AdapterKind::tunnel},
      {"myvpn", AdapterKind::tunnel},       {"wg0", AdapterKind::tunnel},
      {"dummy0", AdapterKind::virtual_adapter}, {"lo", AdapterKind::loopback},
      {"garbled", AdapterKind::other},      {"absent", AdapterKind::other},
  };
  for (const auto& [name, kind] : expected) {
    EXPECT_EQ(classify_linux_interface(name, read_linux_interface_facts(sysfs.root, name)), kind)
        << name << " got "
        << adapter_kind_name(classify_linux_interface(name, read_linux_interface_facts(sysfs.root, name)));
  }
}

TEST(network_adapters_linux, the_machines_table_names_loopback_as_such) {
  const std::vector<NetworkAdapter> adapters = list_network_adapters();
  const NetworkAdapter* lo = nullptr;
  for (const auto& adapter : adapters) {
    if (adapter.name == "lo") lo = &adapter;
    EXPECT_FALSE(adapter.ipv4.empty()) << adapter.name;
  }
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->kind, AdapterKind::loopback);
  EXPECT_TRUE(lo->up);
  EXPECT_EQ(lo->ipv4.front(), "127.0.0.1");

  // The same interfaces read against a tree that has none of them: the kinds follow the tree.
  FakeSysfs empty;
  for (const auto& adapter : list_network_adapters(empty.root)) {
    if (adapter.name != "lo") {
      EXPECT_EQ(adapter.kind, AdapterKind::other) << adapter.name;
    }
  }
}

}  // namespace
}  // namespace zs::platform
