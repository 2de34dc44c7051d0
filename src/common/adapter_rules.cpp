#include "common/adapter_rules.hpp"

#include <array>
#include <string>

namespace zs {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool names_virtual(std::string_view text) {
  static constexpr std::array<std::string_view, 19> patterns = {
      "vethernet", "hyper-v",  "wsl",       "virtualbox", "vmware", "tap-",      "tap adapter",
      "wireguard", "wintun",   "openvpn",   "vpn",        "tailscale", "zerotier", "docker",
      "npcap",     "loopback", "bluetooth", "wi-fi direct", "virtual"};
  const std::string text_lower = lower(text);
  for (std::string_view pattern : patterns) {
    if (text_lower.find(pattern) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

AdapterKind classify_windows_adapter(std::uint32_t if_type, std::string_view description,
                                     std::string_view friendly_name) {
  constexpr std::uint32_t ethernet = 6, ppp = 23, software_loopback = 24, prop_virtual = 53, ieee80211 = 71,
                          tunnel = 131;
  switch (if_type) {
    case ethernet:
    case ieee80211:
      if (names_virtual(description) || names_virtual(friendly_name)) return AdapterKind::virtual_adapter;
      return if_type == ethernet ? AdapterKind::ethernet : AdapterKind::wifi;
    case software_loopback: return AdapterKind::loopback;
    case ppp:
    case tunnel: return AdapterKind::tunnel;
    case prop_virtual: return AdapterKind::virtual_adapter;
    default: return AdapterKind::other;
  }
}

AdapterKind classify_linux_interface(std::string_view name, const LinuxInterfaceFacts& facts) {
  constexpr int arphrd_ether = 1, arphrd_loopback = 772;
  if (facts.type == arphrd_loopback || name == "lo") return AdapterKind::loopback;
  if (facts.tun) return AdapterKind::tunnel;
  static constexpr std::array<std::string_view, 6> tunnels = {"tun", "tap", "wg", "ppp", "tailscale", "zt"};
  for (std::string_view prefix : tunnels) {
    if (name.starts_with(prefix)) return AdapterKind::tunnel;
  }
  static constexpr std::array<std::string_view, 11> virtuals = {
      "docker", "veth", "br-", "virbr", "vnet", "vmnet", "vboxnet", "lxc", "lxdbr", "cni", "flannel"};
  for (std::string_view prefix : virtuals) {
    if (name.starts_with(prefix)) return AdapterKind::virtual_adapter;
  }
  if (name.starts_with("podman")) return AdapterKind::virtual_adapter;
  if (facts.bridge) return AdapterKind::virtual_adapter;
  if (facts.type != arphrd_ether) return facts.type == 65534 ? AdapterKind::tunnel : AdapterKind::other;
  if (!facts.device) return AdapterKind::virtual_adapter;  // veth, dummy, macvlan, bond, vlan
  return facts.wireless ? AdapterKind::wifi : AdapterKind::ethernet;
}

}  // namespace zs
