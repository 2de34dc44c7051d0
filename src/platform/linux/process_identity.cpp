/*
 * Opens /dev/null on closed standard descriptors, so that a file opened later cannot become 0, 1
 * or 2 and receive stray output; the other functions do nothing here.
 */
#include "platform/process_identity.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace zs::platform {

void set_app_user_model_id(const std::string& /*id*/) {}

void hide_console_window() {}

void ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd < 0) continue;
    if (null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

}  // namespace zs::platform
