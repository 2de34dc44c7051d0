/*
 * Claims the socket's address for exclusive use, so that no other socket can bind it even with
 * SO_REUSEADDR; this has to happen before bind.
 */
#include "platform/listen_socket.hpp"

#include "platform/socket_error.hpp"

#include <winsock2.h>

namespace zs::platform {

std::error_code prepare_listen_socket(std::uintptr_t native_socket) noexcept {
  BOOL on = TRUE;
  if (setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on) == SOCKET_ERROR) {
    return socket_error(WSAGetLastError());
  }
  return {};
}

}  // namespace zs::platform
