// Named shared memory that another program created, opened read-only and never created.
// Windows: OpenFileMappingW(FILE_MAP_READ) + MapViewOfFile. Linux: shm_open("/<name>",
// O_RDONLY) + mmap(PROT_READ). A view never reaches past the end of the object.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

namespace zs::platform {

// The named object does not exist (the program that makes it is not running).
class SharedMemoryNotFound : public std::system_error {
 public:
  using std::system_error::system_error;
};

class SharedMemoryView {
 public:
  virtual ~SharedMemoryView() = default;
  virtual std::span<const std::byte> bytes() const noexcept = 0;
};

// Maps the first `size` bytes of the object `name` read-only. Throws SharedMemoryNotFound when
// there is no such object, std::system_error (naming the call) for every other failure, the
// object being smaller than `size` included. A `size` of 0 still checks that the object can be
// opened and gives an empty view that maps nothing.
std::unique_ptr<SharedMemoryView> open_shared_memory(std::string_view name, std::size_t size);

}  // namespace zs::platform
