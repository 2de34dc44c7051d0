// A POSIX shared-memory object made by a test, as another program would make it: created
// under a unique name, written through a mapping of its own, unlinked when the test ends.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zs::test {

class ShmTestObject {
 public:
  // `name` without the leading "/"; a counter and the pid make it unique.
  explicit ShmTestObject(const std::string& prefix, std::size_t size) : size_(size) {
    static std::atomic<int> counter{0};
    name_ = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    const std::string object = "/" + name_;
    const int fd = ::shm_open(object.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "shm_open(" + object + ")");
    linked_ = true;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      const int err = errno;
      ::close(fd);
      unlink();
      throw std::system_error(err, std::generic_category(), "ftruncate");
    }
    if (size > 0) {
      data_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (data_ == MAP_FAILED) {
        const int err = errno;
        data_ = nullptr;
        ::close(fd);
        unlink();
        throw std::system_error(err, std::generic_category(), "mmap");
      }
    }
    ::close(fd);
  }
  ~ShmTestObject() {
    if (data_ != nullptr) ::munmap(data_, size_);
    unlink();
  }
  ShmTestObject(const ShmTestObject&) = delete;
  ShmTestObject& operator=(const ShmTestObject&) = delete;

  const std::string& name() const { return name_; }
  std::span<std::byte> bytes() { return {static_cast<std::byte*>(data_), size_}; }

  void write(std::span<const std::byte> content, std::size_t at = 0) {
    if (at > size_ || content.size() > size_ - at) throw std::out_of_range("ShmTestObject::write");
    std::memcpy(static_cast<std::byte*>(data_) + at, content.data(), content.size());
  }

  // Removes the name; mappings already made stay valid.
  void unlink() {
    if (linked_) ::shm_unlink(("/" + name_).c_str());
    linked_ = false;
  }

 private:
  std::string name_;
  std::size_t size_;
  void* data_ = nullptr;
  bool linked_ = false;
};

}  // namespace zs::test
