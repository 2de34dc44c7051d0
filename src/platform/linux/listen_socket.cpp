#include "platform/listen_socket.hpp"

#include "platform/socket_error.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace zs::platform {

std::error_code prepare_listen_socket(std::uintptr_t native_socket) noexcept {
  // Not handed to the processes the program starts (the web view's own, a browser): one that
  // kept it would keep the port bound after the server closed it, and a restart could not bind.
  const int fd = static_cast<int>(native_socket);
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return socket_error(errno);
  int on = 1;
  if (setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return socket_error(errno);
  }
  return {};
}

}  // namespace zs::platform
