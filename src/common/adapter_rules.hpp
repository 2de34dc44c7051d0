// How an adapter's kind is told from what each system says about it. Pure rules, compiled on
// both systems so that each can be tested with tables of what the other system reports.
#pragma once

#include "common/lan_address.hpp"

#include <cstdint>
#include <string_view>

namespace zs {

// Windows: IP_ADAPTER_ADDRESSES' IfType with its Description and FriendlyName. Only
// IF_TYPE_ETHERNET_CSMACD (6) and IF_TYPE_IEEE80211 (71) can be ethernet or wifi, and not when
// either text names a virtual or tunnel adapter (letter case ignored): vEthernet, Hyper-V,
// WSL, VirtualBox, VMware, TAP, WireGuard, Wintun, OpenVPN, a VPN, Tailscale, ZeroTier,
// Docker, Npcap loopback, Bluetooth, Wi-Fi Direct and any other "Virtual" adapter.
AdapterKind classify_windows_adapter(std::uint32_t if_type, std::string_view description,
                                     std::string_view friendly_name);

// Linux: what /sys/class/net/<name> shows.
struct LinuxInterfaceFacts {
  int type = -1;          // "type": ARPHRD_* (1 ether, 772 loopback, 65534 none, ...)
  bool device = false;    // a "device" link: a real device (PCI, USB, SDIO) behind it
  bool wireless = false;  // a "wireless" folder or a "phy80211" link
  bool bridge = false;    // a "bridge" folder
  bool tun = false;       // a "tun_flags" file (tun and tap)
};

// Ethernet or wifi only for an ARPHRD_ETHER interface with a device behind it, that is no
// bridge, tun or tap, and whose name is none of tun*, tap*, wg*, ppp*, docker*, veth*, br-*,
// virbr*, vnet*, vmnet*, vboxnet*, zt*, tailscale*, lxc*, lxdbr*, cni*, flannel*, podman*.
AdapterKind classify_linux_interface(std::string_view name, const LinuxInterfaceFacts& facts);

}  // namespace zs
