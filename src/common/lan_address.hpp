// Which of the machine's addresses a phone on the same network can reach. The route probe (a
// UDP socket "connected" to an outside address) names the adapter that holds the default route,
// which is often a VPN, a tunnel or a virtual switch (Hyper-V, WSL, VirtualBox, VMware) that
// no phone can reach. The answer shown in the QR code, by GET /api/ip, on the console line and
// in the mDNS record is chosen here, from a table of the machine's adapters, in one place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

// What an adapter is, as far as reaching it from a phone goes: only ethernet and wifi count.
enum class AdapterKind { ethernet, wifi, loopback, tunnel, virtual_adapter, other };

struct NetworkAdapter {
  std::string name;  // what the user knows it by ("Wi-Fi", "Ethernet 2", "wlp3s0")
  AdapterKind kind = AdapterKind::other;
  bool up = false;
  std::vector<std::string> ipv4;  // dotted form, in the system's order
};

struct LanAddress {
  std::string ip;
  std::string adapter;
  bool operator==(const LanAddress&) const = default;
};

struct AddressChoice {
  // The address to show; nothing when there is neither a reachable adapter nor a route answer.
  std::optional<std::string> address;
  // The adapter `address` belongs to; empty when it is the bare route answer.
  std::string adapter;
  // Every private IPv4 address of an up ethernet or wifi adapter, in the table's order: what
  // the user may pick from.
  std::vector<LanAddress> reachable;
  // The user's pick as it was handed in, whether or not it won.
  std::optional<std::string> preferred;
};

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16, in strict dotted form (four decimal parts,
// no leading zeros, each at most 255).
bool is_private_ipv4(std::string_view text);

// Strict dotted IPv4 form as above, whatever the range.
bool is_dotted_ipv4(std::string_view text);

// The choice, in this order:
//  1. `preferred` (the user's pick) while it is one of the reachable addresses;
//  2. the route probe's answer when it is one of them;
//  3. the first reachable address;
//  4. no reachable address at all (a machine whose only adapters are virtual, or a table that
//     could not be read): the route probe's answer as it is, whatever it is.
AddressChoice choose_lan_address(const std::vector<NetworkAdapter>& adapters,
                                 const std::optional<std::string>& route_answer,
                                 const std::optional<std::string>& preferred);

// Where the choice gets its facts; the program hands it the system's, tests their own.
struct LanAddressSources {
  std::function<std::optional<std::string>()> route_probe;
  std::function<std::vector<NetworkAdapter>()> adapters;
  std::function<std::optional<std::string>()> preferred;  // may be empty: no pick
};

// choose_lan_address over what the sources give now. A source that throws counts as giving
// nothing. Never throws.
AddressChoice find_lan_address(const LanAddressSources& sources);

// The name of a kind, for logs and tests.
std::string_view adapter_kind_name(AdapterKind kind);

}  // namespace zs
