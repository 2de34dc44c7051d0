// Stand-in Afterburner for the Windows tests: creates the named shared memory (default
// "MAHMSharedMemory") holding the known machine of readers/mahm_fixture.hpp, writes
// "ready <bytes>" on standard output, and keeps the memory for the given seconds (default 60)
// before it exits and the memory goes with it.
//   fake_afterburner [name] [seconds]
#include "readers/mahm_fixture.hpp"
#include "support/windows/fake_program.hpp"

#include <cstring>
#include <string>

int main() {
  using namespace zs::test::fake;
  const auto args = arguments();
  const std::wstring name = wide(args.empty() ? "MAHMSharedMemory" : args[0]);
  const unsigned long seconds = number_argument(args, 1, 60);

  const auto bytes = zs::test::known_machine_fixture().bytes();
  return hold_named_memory(name, bytes.data(), bytes.size(), seconds);
}
