#include "platform/regular_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zs::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

bool is_absent(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

FileRead read_regular_file(const std::filesystem::path& file) {
  FileRead out;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (is_absent(errno)) {
      out.status = FileRead::Status::absent;
    } else {
      out.error = last_error();
    }
    return out;
  }
  // Looked at before opening: opening a device can have effects of its own.
  if (!S_ISREG(st.st_mode)) {
    out.error = not_a_regular_file();
    return out;
  }
  // Non-blocking, in case something else took the file's place since: a FIFO opened without it
  // would wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (is_absent(errno)) {
      out.status = FileRead::Status::absent;
    } else {
      out.error = last_error();
    }
    return out;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.error = S_ISREG(st.st_mode) ? last_error() : not_a_regular_file();
    ::close(fd);
    return out;
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = last_error();
      out.bytes.clear();
      ::close(fd);
      return out;
    }
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out.status = FileRead::Status::ok;
  return out;
}

FileWrite write_regular_file(const std::filesystem::path& file, std::string_view bytes) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return {not_a_regular_file(), "open"};
  // Non-blocking: a FIFO that took the path's place meanwhile fails here instead of waiting for
  // a reader.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return {last_error(), "open"};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::error_code error = S_ISREG(st.st_mode) ? last_error() : not_a_regular_file();
    ::close(fd);
    return {error, "open"};
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_error();
      ::close(fd);
      return {error, "write"};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return {last_error(), "close"};
  return {};
}

}  // namespace zs::platform
