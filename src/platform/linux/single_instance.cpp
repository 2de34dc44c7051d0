#include "platform/single_instance.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zs::platform {

namespace {

std::string lock_file_path() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && *runtime_dir != '\0') {
    return std::string(runtime_dir) + "/ZelvaroServerMutex_v1";
  }
  return "/tmp/ZelvaroServerMutex_v1-" + std::to_string(getuid());
}

}  // namespace

bool check_single_instance() {
  // O_NOFOLLOW: in the shared /tmp fallback another user's symlink must not pick the file.
  const int fd = ::open(lock_file_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return err != EWOULDBLOCK;
  }
  // The descriptor stays open, and the lock held, until the process ends.
  return true;
}

}  // namespace zs::platform
