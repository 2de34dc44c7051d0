#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

#include <fstream>

namespace zs::platform {

void raise_descriptor_limit() noexcept {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  rlimit raised = lim;
  raised.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  // An unlimited hard value is refused; the kernel's own ceiling is the most it grants.
  std::ifstream nr_open("/proc/sys/fs/nr_open");
  rlim_t ceiling = 0;
  if (nr_open >> ceiling && ceiling > lim.rlim_cur && ceiling < lim.rlim_max) {
    raised.rlim_cur = ceiling;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
}

std::optional<std::size_t> descriptor_limit() noexcept {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace zs::platform
