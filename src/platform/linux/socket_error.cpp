/*
 * Pairs a native error number with the system category.
 */
#include "platform/socket_error.hpp"

namespace zs::platform {

std::error_code socket_error(int native_code) noexcept { return {native_code, std::system_category()}; }

}  // namespace zs::platform
