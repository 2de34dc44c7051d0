/*
 * Finds an IPv4 address of this machine in two ways: from the route the system picks towards a
 * public address, or by resolving the machine's own host name. Each lookup holds a WinsockSession
 * until it returns, passes the address it found to dotted for its text form, and gives nothing on
 * failure.
 */
#include "platform/local_address.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>

namespace zs::platform {
namespace {

// Winsock is counted per call, so these work whether or not the server's event loop (which
// starts Winsock too) exists yet.
struct WinsockSession {
  bool ok = false;
  WinsockSession() {
    WSADATA data{};
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    // Only a successful WSAStartup may be balanced by a cleanup.
    if (ok) WSACleanup();
  }
  // A copy would run WSACleanup twice for one startup.
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
};

std::optional<std::string> dotted(const in_addr& address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  in_addr copy = address;
  if (inet_ntop(AF_INET, &copy, text.data(), text.size()) == nullptr) return std::nullopt;
  return std::string(text.data());
}

}  // namespace

std::optional<std::string> route_local_ipv4() {
  WinsockSession session;
  if (!session.ok) return std::nullopt;
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return std::nullopt;
  std::optional<std::string> result;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  inet_pton(AF_INET, "8.8.8.8", &remote.sin_addr);
  // Connecting a UDP socket sends no packet: it only makes the system choose a route, and with it
  // the local address that getsockname reads.
  if (connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
    sockaddr_in local{};
    int length = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET) {
      result = dotted(local.sin_addr);
    }
  }
  closesocket(s);
  return result;
}

std::optional<std::string> host_name_ipv4() {
  WinsockSession session;
  if (!session.ok) return std::nullopt;
  std::array<char, 256> name{};
  // Passing 255 of the 256 bytes leaves the last zero in place as a terminator.
  if (gethostname(name.data(), static_cast<int>(name.size() - 1)) != 0) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.data(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::optional<std::string> result;
  // Stops at the first IPv4 entry that converts to text.
  for (const addrinfo* entry = found; entry != nullptr && !result; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      result = dotted(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
    }
  }
  freeaddrinfo(found);
  return result;
}

}  // namespace zs::platform
