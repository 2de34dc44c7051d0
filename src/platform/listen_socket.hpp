// Options of the server's listening socket before it binds. Linux: SO_REUSEADDR, so a restart
// binds at once while old connections linger in TIME_WAIT. Windows: SO_EXCLUSIVEADDRUSE,
// since SO_REUSEADDR there would let another program bind the same port and take its clients.
// Linux also marks it close-on-exec: the processes the program starts (WebKit's, a browser)
// must not keep the port bound (Windows children get only the handles listed for them).
#pragma once

#include <cstdint>
#include <system_error>

namespace zs::platform {

// `native_socket` is the socket's native handle (a file descriptor or a SOCKET).
std::error_code prepare_listen_socket(std::uintptr_t native_socket) noexcept;

}  // namespace zs::platform
