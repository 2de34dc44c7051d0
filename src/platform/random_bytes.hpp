// Random bytes from the operating system's cryptographic generator, for secrets.
// Linux: getrandom(2). Windows: BCryptGenRandom with the system's preferred generator.
// (std::random_device is not a cryptographic source on every toolchain.)
#pragma once

#include <cstdint>
#include <span>

namespace zs::platform {

// Fills `out` completely; throws std::system_error naming the failed call.
void fill_random_bytes(std::span<std::uint8_t> out);

}  // namespace zs::platform
