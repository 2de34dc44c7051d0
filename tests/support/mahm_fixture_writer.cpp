// Test tool: leaves an Afterburner shared memory with a known CPU and GPU in /dev/shm, then
// exits. Run inside a private mount namespace with its own /dev/shm, so no other program sees
// it. Usage: mahm_fixture_writer [name]   (default MAHMSharedMemory)
#include "readers/mahm_fixture.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const std::string name = "/" + std::string(argc > 1 ? argv[1] : "MAHMSharedMemory");
  const auto fixture = zs::test::known_machine_fixture();
  const auto bytes = fixture.bytes();
  const int fd = shm_open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  if (fd < 0) {
    std::perror("shm_open");
    return 1;
  }
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror("write");
    return 1;
  }
  close(fd);
  return 0;
}
