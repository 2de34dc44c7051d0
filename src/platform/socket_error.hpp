// Errors of socket calls as error codes whose message() is readable on both builds: the
// errno text on Linux, the same English text for the WinSock codes on Windows (whose C library
// has no text for them).
#pragma once

#include <system_error>

namespace zs::platform {

// `native_code`: errno (Linux) or the WinSock error code (Windows) a socket call left.
std::error_code socket_error(int native_code) noexcept;

}  // namespace zs::platform
