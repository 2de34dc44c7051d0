// Test tool: leaves an Afterburner shared memory with a known CPU and GPU in /dev/shm, then
// exits. Run inside a private mount namespace with its own /dev/shm, so no other program sees
// it. Usage: mahm_fixture_writer [name] ["entry=value" ...]   (default name MAHMSharedMemory)
// An "entry=value" argument sets the value of the known machine's entry of that name ("CPU
// temperature=61.5") or adds the entry ("GPU2 usage=40"). A memory that is already there is
// written over in place and never made smaller, so a reader that has it mapped keeps reading
// whole entries while the test changes the values.
#include "readers/mahm_fixture.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  std::string name = "/MAHMSharedMemory";
  auto fixture = zs::test::known_machine_fixture();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto eq = arg.rfind('=');
    if (eq == std::string_view::npos) {
      name = "/" + std::string(arg);
      continue;
    }
    const std::string entry(arg.substr(0, eq));
    const std::string number(arg.substr(eq + 1));
    char* end = nullptr;
    const float value = std::strtof(number.c_str(), &end);
    if (entry.empty() || number.empty() || *end != '\0') {
      std::fprintf(stderr, "mahm_fixture_writer: bad entry %s\n", argv[i]);
      return 2;
    }
    bool found = false;
    for (auto& e : fixture.entries) {
      if (e.name == entry) {
        e.value = value;
        found = true;
      }
    }
    if (!found) fixture.add(entry, value);
  }

  const auto bytes = fixture.bytes();
  const int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
  if (fd < 0) {
    std::perror("shm_open");
    return 1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    std::perror("fstat");
    return 1;
  }
  if (static_cast<std::size_t>(st.st_size) < bytes.size() && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    std::perror("ftruncate");
    return 1;
  }
  if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::perror("write");
    return 1;
  }
  close(fd);
  return 0;
}
