// Stand-in RTSS for the Windows tests: creates the named shared memory (default
// "RTSSSharedMemoryV2") with a version 2.20 header and two application entries of 700 bytes
// (RTSS's entries are longer than the part the reader reads): an older one, and the game
// C:\Games\Fortnite\FortniteClient-Win64-Shipping.exe with process id 4242, 500 frames and a
// frame time of 6944 us, the most recently active. Writes "ready <bytes>" on standard output
// and keeps the memory for the given seconds (default 60).
//   fake_rtss [name] [seconds]
#include "support/windows/fake_program.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t SIGNATURE = 0x52545353;  // "SSTR" in memory order
constexpr std::uint32_t ENTRY_SIZE = 700;
constexpr std::uint32_t ARRAY_OFFSET = 64;

void put_u32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_entry(std::vector<unsigned char>& bytes, std::size_t index, std::uint32_t pid, const std::string& name,
               std::uint32_t time1, std::uint32_t frames, std::uint32_t frame_time) {
  const std::size_t at = ARRAY_OFFSET + index * ENTRY_SIZE;
  put_u32(bytes, at, pid);
  std::memcpy(bytes.data() + at + 4, name.data(), name.size());
  put_u32(bytes, at + 272, time1);
  put_u32(bytes, at + 276, frames);
  put_u32(bytes, at + 280, frame_time);
}

}  // namespace

int main() {
  using namespace zs::test::fake;
  const auto args = arguments();
  const std::wstring name = wide(args.empty() ? "RTSSSharedMemoryV2" : args[0]);
  const unsigned long seconds = number_argument(args, 1, 60);

  std::vector<unsigned char> bytes(ARRAY_OFFSET + 2 * ENTRY_SIZE);
  put_u32(bytes, 0, SIGNATURE);
  put_u32(bytes, 4, 0x00020014);
  put_u32(bytes, 8, ENTRY_SIZE);
  put_u32(bytes, 12, ARRAY_OFFSET);
  put_u32(bytes, 16, 2);
  put_entry(bytes, 0, 1111, "C:\\Windows\\explorer.exe", 500, 10, 16666);
  put_entry(bytes, 1, 4242, "C:\\Games\\Fortnite\\FortniteClient-Win64-Shipping.exe", 1000, 500, 6944);

  return hold_named_memory(name, bytes.data(), bytes.size(), seconds);
}
