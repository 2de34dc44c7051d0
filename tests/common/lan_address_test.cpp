/*
 * Checks how the program picks the address a phone on the same network can reach, and how it sorts
 * network adapters into kinds. The first tests feed fixed adapter tables, a route answer and a
 * user's pick to choose_lan_address, then go through find_lan_address with sources that throw. The
 * rest pin down the rules underneath: which IPv4 texts count as private, and which kind an adapter
 * gets from its type, names and flags on Windows and Linux. Most tests are tables of rows, so a
 * new situation is usually one more row.
 */
#include "common/adapter_rules.hpp"
#include "common/lan_address.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zs {
namespace {

using K = AdapterKind;

NetworkAdapter adapter(std::string name, K kind, bool up, std::vector<std::string> ipv4) {
  return NetworkAdapter{std::move(name), kind, up, std::move(ipv4)};
}

// Tables of what machines of users show, as the adapter listers give them.
const std::vector<NetworkAdapter> VPN_HOLDS_THE_ROUTE = {
    adapter("OpenVPN Wintun", K::tunnel, true, {"10.8.0.6"}),
    adapter("Wi-Fi", K::wifi, true, {"192.168.1.20"}),
    adapter("Loopback Pseudo-Interface 1", K::loopback, true, {"127.0.0.1"}),
};
const std::vector<NetworkAdapter> HYPER_V = {
    adapter("vEthernet (WSL)", K::virtual_adapter, true, {"172.29.96.1"}),
    adapter("vEthernet (Default Switch)", K::virtual_adapter, true, {"172.17.144.1"}),
    adapter("Ethernet", K::ethernet, true, {"192.168.0.15"}),
};
// The order matters: Ethernet stands before Wi-Fi, which makes it the fallback when the route
// answer points at neither of them.
const std::vector<NetworkAdapter> TWO_PHYSICAL = {
    adapter("Ethernet", K::ethernet, true, {"192.168.0.15"}),
    adapter("Wi-Fi", K::wifi, true, {"10.0.0.42"}),
    adapter("VirtualBox Host-Only Network", K::virtual_adapter, true, {"192.168.56.1"}),
};
// Here eth0 has a private address and a name like a physical card's, but its kind is virtual, so
// the table offers nothing reachable.
const std::vector<NetworkAdapter> NONE_REACHABLE = {
    adapter("eth0", K::virtual_adapter, true, {"172.18.0.5"}),  // a container's veth
    adapter("lo", K::loopback, true, {"127.0.0.1"}),
};
const std::vector<NetworkAdapter> DOWN_AND_PUBLIC = {
    adapter("Wi-Fi", K::wifi, false, {"192.168.1.20"}),           // unplugged: no carrier
    adapter("Ethernet", K::ethernet, true, {"169.254.10.2", "203.0.113.7", "192.168.2.9"}),
};

// One row: the inputs to choose_lan_address, then what it must return. An empty optional means no
// route answer, no pick or no address.
struct Case {
  const char* what;
  // Points at a table owned elsewhere, which must outlive the row.
  const std::vector<NetworkAdapter>* table;
  std::optional<std::string> route;
  std::optional<std::string> preferred;
  std::optional<std::string> address;
  // Empty when the address did not come from a reachable adapter, as when the route answer is used
  // for want of anything better.
  std::string adapter;
  // Addresses in table order, whichever of them was chosen.
  std::vector<std::string> reachable;
};

TEST(lan_address, choice_over_adapter_tables) {
  // A named object, because the rows keep a pointer to it.
  const std::vector<NetworkAdapter> empty;
  const std::vector<Case> cases = {
      {"a VPN holds the default route: the Wi-Fi address", &VPN_HOLDS_THE_ROUTE, "10.8.0.6", {},
       "192.168.1.20", "Wi-Fi", {"192.168.1.20"}},
      {"the route probe fails: the Wi-Fi address all the same", &VPN_HOLDS_THE_ROUTE, {}, {},
       "192.168.1.20", "Wi-Fi", {"192.168.1.20"}},
      {"Hyper-V/WSL switch holds the route: the Ethernet address", &HYPER_V, "172.29.96.1", {},
       "192.168.0.15", "Ethernet", {"192.168.0.15"}},
      {"two physical adapters, the route on the second: kept", &TWO_PHYSICAL, "10.0.0.42", {},
       "10.0.0.42", "Wi-Fi", {"192.168.0.15", "10.0.0.42"}},
      {"two physical adapters, the route on a virtual one: the first", &TWO_PHYSICAL, "192.168.56.1", {},
       "192.168.0.15", "Ethernet", {"192.168.0.15", "10.0.0.42"}},
      {"the user's pick wins over the route answer", &TWO_PHYSICAL, "10.0.0.42", "192.168.0.15",
       "192.168.0.15", "Ethernet", {"192.168.0.15", "10.0.0.42"}},
      {"a pick that no adapter holds any more: the automatic choice", &TWO_PHYSICAL, "10.0.0.42", "192.168.1.77",
       "10.0.0.42", "Wi-Fi", {"192.168.0.15", "10.0.0.42"}},
      {"a pick of a virtual adapter's address does not win", &TWO_PHYSICAL, "10.0.0.42", "192.168.56.1",
       "10.0.0.42", "Wi-Fi", {"192.168.0.15", "10.0.0.42"}},
      {"no reachable adapter: the route answer as before", &NONE_REACHABLE, "172.18.0.5", {},
       "172.18.0.5", "", {}},
      {"no reachable adapter and no route: nothing", &NONE_REACHABLE, {}, "172.18.0.5", {}, "", {}},
      {"no adapters at all (table unreadable): the route answer", &empty, "192.168.1.20", {},
       "192.168.1.20", "", {}},
      {"adapters that are down, and addresses that are not private, are left out", &DOWN_AND_PUBLIC,
       "192.168.1.20", {}, "192.168.2.9", "Ethernet", {"192.168.2.9"}},
  };
  for (const Case& c : cases) {
    // Adds the row's description to a failure, which would otherwise show the same line for every
    // row.
    SCOPED_TRACE(c.what);
    const AddressChoice choice = choose_lan_address(*c.table, c.route, c.preferred);
    EXPECT_EQ(choice.address, c.address);
    EXPECT_EQ(choice.adapter, c.adapter);
    std::vector<std::string> ips;
    for (const auto& entry : choice.reachable) ips.push_back(entry.ip);
    EXPECT_EQ(ips, c.reachable);
    EXPECT_EQ(choice.preferred, c.preferred);
  }
}

TEST(lan_address, sources_that_throw_count_as_giving_nothing) {
  LanAddressSources sources;
  sources.route_probe = []() -> std::optional<std::string> { throw std::runtime_error("no socket"); };
  sources.adapters = [] { return TWO_PHYSICAL; };
  sources.preferred = []() -> std::optional<std::string> { throw std::runtime_error("config unreadable"); };
  AddressChoice choice = find_lan_address(sources);
  // With neither a route answer nor a pick, the first physical adapter in the table decides.
  EXPECT_EQ(choice.address, "192.168.0.15");

  sources.route_probe = [] { return std::optional<std::string>("10.0.0.42"); };
  sources.adapters = []() -> std::vector<NetworkAdapter> { throw std::runtime_error("table"); };
  // Replaces the throwing function with an empty one, so this half also covers a pick source that
  // is not set at all.
  sources.preferred = {};
  choice = find_lan_address(sources);
  // Without a table the route answer cannot be checked against an adapter and is taken as it
  // stands, which is why an address can come with an empty reachable list.
  EXPECT_EQ(choice.address, "10.0.0.42");
  EXPECT_TRUE(choice.reachable.empty());
}

TEST(lan_address, private_ranges_in_strict_dotted_form) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"10.0.0.1", true},       {"10.255.255.255", true}, {"172.16.0.1", true},   {"172.31.255.1", true},
      {"172.15.0.1", false},    {"172.32.0.1", false},    {"192.168.0.1", true},  {"192.169.0.1", false},
      {"8.8.8.8", false},       {"127.0.0.1", false},     {"169.254.1.1", false}, {"100.64.0.1", false},
      {"010.0.0.1", false},     {"10.0.0", false},        {"10.0.0.1.", false},   {"10.0.0.256", false},
      {"10.0.0.1 ", false},     {"", false},              {"10.0.0.-1", false},   {"10.0.0.1000", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_private_ipv4(text), expected) << text;
  // This check concerns form alone, so a public address passes while three parts do not.
  EXPECT_TRUE(is_dotted_ipv4("8.8.8.8"));
  EXPECT_FALSE(is_dotted_ipv4("8.8.8"));
}

// What GetAdaptersAddresses reports on gaming PCs: IfType, Description, FriendlyName.
TEST(adapter_rules, windows_adapters_by_type_and_name) {
  struct Row {
    std::uint32_t if_type;
    const char* description;
    const char* friendly;
    AdapterKind kind;
  };
  // The interface type alone does not settle the kind: type 6 covers real Ethernet cards as well
  // as Hyper-V, VMware and TAP adapters, which the texts give away. Either text is enough, as the
  // Intel card with the friendly name "Corporate VPN" shows. The texts also come before the type
  // for type 53, where WireGuard and Wintun count as virtual and not as tunnel, and for the Npcap
  // loopback adapter of type 6.
  const std::vector<Row> rows = {
      {6, "Intel(R) Ethernet Controller I225-V", "Ethernet", K::ethernet},
      {6, "Realtek PCIe GbE Family Controller", "Ethernet 2", K::ethernet},
      {71, "Intel(R) Wi-Fi 6 AX201 160MHz", "Wi-Fi", K::wifi},
      {71, "Microsoft Wi-Fi Direct Virtual Adapter #2", "Local Area Connection* 10", K::virtual_adapter},
      {6, "Hyper-V Virtual Ethernet Adapter", "vEthernet (WSL)", K::virtual_adapter},
      {6, "Hyper-V Virtual Ethernet Adapter #2", "vEthernet (Default Switch)", K::virtual_adapter},
      {6, "VirtualBox Host-Only Ethernet Adapter", "Ethernet 3", K::virtual_adapter},
      {6, "VMware Virtual Ethernet Adapter for VMnet8", "VMware Network Adapter VMnet8", K::virtual_adapter},
      {6, "TAP-Windows Adapter V9", "OpenVPN TAP-Windows6", K::virtual_adapter},
      {53, "WireGuard Tunnel", "wg0", K::virtual_adapter},
      {53, "Wintun Userspace Tunnel", "OpenVPN Wintun", K::virtual_adapter},
      {6, "Tailscale Tunnel", "Tailscale", K::virtual_adapter},
      {6, "ZeroTier Virtual Port", "ZeroTier One [8056c2e21c]", K::virtual_adapter},
      {6, "Bluetooth Device (Personal Area Network)", "Bluetooth Network Connection", K::virtual_adapter},
      {6, "Npcap Loopback Adapter", "Npcap Loopback Adapter", K::virtual_adapter},
      {6, "Cisco AnyConnect Secure Mobility Client Virtual Miniport Adapter", "Ethernet 4", K::virtual_adapter},
      {6, "Intel(R) Ethernet Connection (7) I219-V", "Corporate VPN", K::virtual_adapter},
      {24, "Software Loopback Interface 1", "Loopback Pseudo-Interface 1", K::loopback},
      {131, "Microsoft Teredo Tunneling Adapter", "Teredo Tunneling Pseudo-Interface", K::tunnel},
      {23, "WAN Miniport (PPTP)", "VPN connection", K::tunnel},
      {243, "Mobile broadband", "Cellular", K::other},
  };
  for (const Row& row : rows) {
    // Classifies a second time inside the message, so that a failure names the kind that came out.
    EXPECT_EQ(classify_windows_adapter(row.if_type, row.description, row.friendly), row.kind)
        << row.friendly << " / " << row.description << " got "
        << adapter_kind_name(classify_windows_adapter(row.if_type, row.description, row.friendly));
  }
}

// What /sys/class/net/<name> shows for each kind of Linux interface.
TEST(adapter_rules, linux_interfaces_by_sysfs_and_name) {
  // The facts are filled by position, and four of them are bools, so reordering the members of
  // LinuxInterfaceFacts would still compile but change what these rows test.
  struct Row {
    const char* name;
    LinuxInterfaceFacts facts;
    AdapterKind kind;
  };
  // Several rows differ in a single respect. The two eth0 rows share a name, and the second fact
  // alone turns ethernet into virtual. vboxnet0 has the same facts as enp3s0, so its name must
  // decide. tap0 differs from veth1a2b3c in the last fact, which makes it a tunnel, while vpn0
  // stays virtual despite its name.
  const std::vector<Row> rows = {
      {"enp3s0", {1, true, false, false, false}, K::ethernet},
      {"eth0", {1, true, false, false, false}, K::ethernet},
      {"wlp2s0", {1, true, true, false, false}, K::wifi},
      {"wlan0", {1, true, true, false, false}, K::wifi},
      {"lo", {772, false, false, false, false}, K::loopback},
      {"eth0", {1, false, false, false, false}, K::virtual_adapter},  // a container's veth end
      {"veth1a2b3c", {1, false, false, false, false}, K::virtual_adapter},
      {"docker0", {1, false, false, true, false}, K::virtual_adapter},
      {"br0", {1, false, false, true, false}, K::virtual_adapter},
      {"virbr0", {1, false, false, true, false}, K::virtual_adapter},
      {"vboxnet0", {1, true, false, false, false}, K::virtual_adapter},  // has a device of its own
      {"tun0", {65534, false, false, false, true}, K::tunnel},
      {"tap0", {1, false, false, false, true}, K::tunnel},
      {"wg0", {65534, false, false, false, false}, K::tunnel},
      {"tailscale0", {65534, false, false, false, true}, K::tunnel},
      {"vpn0", {1, false, false, false, false}, K::virtual_adapter},  // dummy
      {"ppp0", {512, false, false, false, false}, K::tunnel},
      {"usb0", {1, true, false, false, false}, K::ethernet},  // a phone's USB tethering
      {"gone", {-1, false, false, false, false}, K::other},
  };
  for (const Row& row : rows) {
    // The name goes in with the facts because some kinds cannot be told from the facts alone.
    EXPECT_EQ(classify_linux_interface(row.name, row.facts), row.kind)
        << row.name << " got " << adapter_kind_name(classify_linux_interface(row.name, row.facts));
  }
}

}  // namespace
}  // namespace zs
