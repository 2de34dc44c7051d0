#include "platform/network_adapters.hpp"

#include "common/adapter_rules.hpp"
#include "platform/windows/utf16.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <array>
#include <vector>

namespace zs::platform {

std::vector<NetworkAdapter> list_network_adapters() {
  std::vector<NetworkAdapter> adapters;
  try {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The table may grow between the size query and the call: a few tries.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer.assign(size, 0);
      result = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return adapters;
    for (auto* entry = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); entry != nullptr;
         entry = entry->Next) {
      NetworkAdapter adapter;
      const std::string friendly = entry->FriendlyName ? win::narrow(entry->FriendlyName) : std::string();
      const std::string description = entry->Description ? win::narrow(entry->Description) : std::string();
      adapter.name = friendly.empty() ? description : friendly;
      adapter.kind = classify_windows_adapter(entry->IfType, description, friendly);
      adapter.up = entry->OperStatus == IfOperStatusUp;
      for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = entry->FirstUnicastAddress; unicast != nullptr;
           unicast = unicast->Next) {
        const SOCKADDR* address = unicast->Address.lpSockaddr;
        if (address == nullptr || address->sa_family != AF_INET) continue;
        std::array<char, INET_ADDRSTRLEN> text{};
        in_addr copy = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        if (inet_ntop(AF_INET, &copy, text.data(), text.size()) == nullptr) continue;
        adapter.ipv4.emplace_back(text.data());
      }
      if (!adapter.ipv4.empty()) adapters.push_back(std::move(adapter));
    }
  } catch (...) {
    adapters.clear();
  }
  return adapters;
}

}  // namespace zs::platform
