/*
 * Sets SO_REUSEADDR, which must happen before bind to let a restarted server reuse a port still in
 * TIME_WAIT.
 */
#include "platform/listen_socket.hpp"

#include "platform/socket_error.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace zs::platform {

std::error_code prepare_listen_socket(std::uintptr_t native_socket) noexcept {
  int on = 1;
  if (setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return socket_error(errno);
  }
  return {};
}

}  // namespace zs::platform
