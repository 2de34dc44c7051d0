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
  const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(bytes.size()), name.c_str());
  if (mapping == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    out_line("failed CreateFileMappingW " + std::to_string(GetLastError()));
    return 1;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, bytes.size());
  if (view == nullptr) {
    out_line("failed MapViewOfFile " + std::to_string(GetLastError()));
    return 1;
  }
  std::memcpy(view, bytes.data(), bytes.size());
  out_line("ready " + std::to_string(bytes.size()));
  Sleep(seconds * 1000);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}
