#include "platform/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace zs::platform {

void fill_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Blocks only until the generator was seeded once after boot; reads may be partial.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace zs::platform
