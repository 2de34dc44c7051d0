/*
 * Fills the whole span from the system-preferred random generator in pieces of at most 1 MiB, as
 * the length parameter is a 32-bit ULONG; an empty span makes no call.
 */
#include "platform/random_bytes.hpp"

#include "platform/windows/win_error.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <system_error>

namespace zs::platform {

void fill_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1U << 20));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A negative NTSTATUS is a failure; the pieces before it stay in the buffer.
    if (status < 0) win::throw_ntstatus("BCryptGenRandom", status);
    done += chunk;
  }
}

}  // namespace zs::platform
