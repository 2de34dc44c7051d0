/*
 * Finds an IPv4 address of this machine in two independent ways: from the source address the
 * kernel picks for an outside destination, and from resolving the host name. Both pass the binary
 * address through one helper to get dotted text, and both report a failed system call as nullopt.
 */
#include "platform/local_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace zs::platform {
namespace {

std::optional<std::string> dotted(const in_addr& address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  if (inet_ntop(AF_INET, &address, text.data(), static_cast<socklen_t>(text.size())) == nullptr) {
    return std::nullopt;
  }
  return std::string(text.data());
}

}  // namespace

std::optional<std::string> route_local_ipv4() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  inet_pton(AF_INET, "8.8.8.8", &remote.sin_addr);
  // Connecting a datagram socket sends no packet; it only makes the kernel choose a route and a
  // local address, which getsockname then reads.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET) {
      result = dotted(local.sin_addr);
    }
  }
  close(fd);
  return result;
}

std::optional<std::string> host_name_ipv4() {
  std::array<char, 256> name{};
  // The last byte is held back, so even a truncated name ends in a zero.
  if (gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.data(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::optional<std::string> result;
  for (const addrinfo* entry = found; entry != nullptr && !result; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      result = dotted(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
    }
  }
  freeaddrinfo(found);
  return result;
}

}  // namespace zs::platform
