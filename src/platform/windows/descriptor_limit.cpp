#include "platform/descriptor_limit.hpp"

namespace zs::platform {

// Sockets are kernel handles, bounded only by memory.
void raise_descriptor_limit() noexcept {}

std::optional<std::size_t> descriptor_limit() noexcept { return std::nullopt; }

}  // namespace zs::platform
