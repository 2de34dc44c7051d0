#include "common/lan_address.hpp"

#include <array>
#include <charconv>

namespace zs {
namespace {

std::optional<std::array<int, 4>> dotted_parts(std::string_view text) {
  std::array<int, 4> parts{};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t begin = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 4) ++at;
    const std::size_t length = at - begin;
    if (length == 0 || length > 3 || (length > 1 && text[begin] == '0')) return std::nullopt;
    int value = 0;
    std::from_chars(text.data() + begin, text.data() + at, value);
    if (value > 255) return std::nullopt;
    parts[static_cast<std::size_t>(i)] = value;
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

}  // namespace

bool is_dotted_ipv4(std::string_view text) { return dotted_parts(text).has_value(); }

bool is_private_ipv4(std::string_view text) {
  const auto p = dotted_parts(text);
  if (!p) return false;
  const auto& a = *p;
  return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

AddressChoice choose_lan_address(const std::vector<NetworkAdapter>& adapters,
                                 const std::optional<std::string>& route_answer,
                                 const std::optional<std::string>& preferred) {
  AddressChoice choice;
  choice.preferred = preferred;
  for (const NetworkAdapter& adapter : adapters) {
    if (!adapter.up) continue;
    if (adapter.kind != AdapterKind::ethernet && adapter.kind != AdapterKind::wifi) continue;
    for (const std::string& ip : adapter.ipv4) {
      if (!is_private_ipv4(ip)) continue;
      LanAddress entry{ip, adapter.name};
      bool seen = false;
      for (const LanAddress& have : choice.reachable) seen = seen || have.ip == ip;
      if (!seen) choice.reachable.push_back(std::move(entry));
    }
  }
  auto pick = [&choice](const std::optional<std::string>& ip) {
    if (!ip) return false;
    for (const LanAddress& entry : choice.reachable) {
      if (entry.ip == *ip) {
        choice.address = entry.ip;
        choice.adapter = entry.adapter;
        return true;
      }
    }
    return false;
  };
  if (pick(preferred) || pick(route_answer)) return choice;
  if (!choice.reachable.empty()) {
    choice.address = choice.reachable.front().ip;
    choice.adapter = choice.reachable.front().adapter;
    return choice;
  }
  choice.address = route_answer;
  return choice;
}

AddressChoice find_lan_address(const LanAddressSources& sources) {
  std::optional<std::string> route;
  std::vector<NetworkAdapter> adapters;
  std::optional<std::string> preferred;
  try {
    if (sources.route_probe) route = sources.route_probe();
  } catch (...) {
  }
  try {
    if (sources.adapters) adapters = sources.adapters();
  } catch (...) {
  }
  try {
    if (sources.preferred) preferred = sources.preferred();
  } catch (...) {
  }
  try {
    return choose_lan_address(adapters, route, preferred);
  } catch (...) {
    AddressChoice fallback;
    fallback.address = route;
    fallback.preferred = preferred;
    return fallback;
  }
}

std::string_view adapter_kind_name(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::ethernet: return "ethernet";
    case AdapterKind::wifi: return "wifi";
    case AdapterKind::loopback: return "loopback";
    case AdapterKind::tunnel: return "tunnel";
    case AdapterKind::virtual_adapter: return "virtual";
    case AdapterKind::other: return "other";
  }
  return "other";
}

}  // namespace zs
