#include "platform/regular_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zs::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

bool is_absent(int error) { return error == ENOENT || error == ENOTDIR; }

// Writes the whole of `bytes` to `fd`; the step and reason of a failure, none when all went.
FileWrite write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {last_error(), "write"};
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Tries to make the name free for an exclusive create after it was found taken: a regular file
// or a link is unlinked (unlink never follows a link), anything else is refused. None when the
// name is free (or was freed already by someone else).
std::error_code free_name(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : last_error();
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return not_a_regular_file();
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return last_error();
  return {};
}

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
  if (const FileWrite written = write_all(fd, bytes); written.error) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return {last_error(), "close"};
  return {};
}

NewFileWrite write_new_regular_file(const std::filesystem::path& file, std::string_view bytes) {
  // O_EXCL: the file is made by this open, or the open fails; with it a link at the name is
  // never followed (O_NOFOLLOW says so once more). Non-blocking and no controlling terminal, as
  // above, although nothing but a new regular file can come out of it.
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  // Bounded: something that keeps putting a file back at the name wins, and the save fails.
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    fd = ::open(file.c_str(), flags, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST) return {last_error(), "open", {}};
    if (const std::error_code error = free_name(file)) return {error, "open", {}};
  }
  if (fd < 0) return {std::make_error_code(std::errc::file_exists), "open", {}};
  if (const FileWrite written = write_all(fd, bytes); written.error) {
    ::close(fd);
    return {written.error, written.step, file};
  }
  // The content reaches the disk before the file can take the old one's name: a power loss
  // after the rename then finds the new content, not an empty file.
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    const std::error_code error = last_error();
    ::close(fd);
    return {error, "sync", file};
  }
  if (::close(fd) != 0) return {last_error(), "close", file};
  return {{}, {}, file};
}

std::error_code replace_regular_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  // The rename is an entry of the folder: it lasts through a power loss once the folder is
  // flushed too.
  const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
  }
  return {};
}

}  // namespace zs::platform
