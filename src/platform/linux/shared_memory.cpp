/*
 * Maps an existing POSIX shared memory object read-only and hands it out as a view that unmaps
 * itself when destroyed. The object is opened, its size checked and then mapped; each failure
 * throws, with a separate exception type for an object that does not exist. The descriptor is
 * needed only during the call, while the mapping belongs to the returned view.
 */
#include "platform/shared_memory.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zs::platform {

namespace {

class MappedView final : public SharedMemoryView {
 public:
  MappedView(const void* data, std::size_t size) : data_(data), size_(size) {}
  ~MappedView() override {
    // An empty view holds no mapping, and munmap rejects a length of zero.
    if (size_ != 0) ::munmap(const_cast<void*>(data_), size_);
  }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  std::span<const std::byte> bytes() const noexcept override {
    return {static_cast<const std::byte*>(data_), size_};
  }

 private:
  const void* data_;
  std::size_t size_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<SharedMemoryView> open_shared_memory(std::string_view name, std::size_t size) {
  const std::string object = "/" + std::string(name);
  const int fd = ::shm_open(object.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    // errno is saved first, because building the message strings below may change it.
    const int err = errno;
    if (err == ENOENT) {
      throw SharedMemoryNotFound(err, std::generic_category(), "shm_open(" + object + ")");
    }
    throw std::system_error(err, std::generic_category(), "shm_open(" + object + ")");
  }
  // From here on the descriptor is closed on every way out, including the throws.
  const Descriptor descriptor(fd);

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "fstat(" + object + ")");
  }
  // Touching a page past the end of the object raises SIGBUS, so a view never reaches there.
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) < size) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "fstat(" + object + "): " + std::to_string(info.st_size) +
                                " bytes, fewer than the " + std::to_string(size) + " to map");
  }
  // mmap refuses a zero length, so an empty request gets a view without a mapping.
  if (size == 0) return std::make_unique<MappedView>(nullptr, 0);

  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    throw std::system_error(errno, std::generic_category(), "mmap(" + object + ")");
  }
  // The mapping outlives the descriptor.
  try {
    return std::make_unique<MappedView>(data, size);
  } catch (...) {
    ::munmap(data, size);
    // Without a finished view nothing else would release the mapping.
    throw;
  }
}

}  // namespace zs::platform
