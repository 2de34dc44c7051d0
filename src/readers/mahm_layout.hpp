// The parts of Afterburner's shared memory "MAHMSharedMemory" that this system reads: a header
// (signature, header size, entry count, entry size; unsigned 32-bit little-endian) and entries
// with a 260-byte source name at offset 0 and a little-endian float current value at 1300.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zs {

inline constexpr std::string_view MAHM_SHARED_MEMORY_NAME = "MAHMSharedMemory";

namespace mahm {

// Connect maps this much first, to read the header.
inline constexpr std::size_t PROBE_SIZE = 1024;

inline constexpr std::size_t SIGNATURE_OFFSET = 0;
inline constexpr std::size_t HEADER_SIZE_OFFSET = 8;
inline constexpr std::size_t ENTRY_COUNT_OFFSET = 12;
inline constexpr std::size_t ENTRY_SIZE_OFFSET = 16;
inline constexpr std::size_t HEADER_FIELDS_END = 20;

inline constexpr std::size_t NAME_OFFSET = 0;
inline constexpr std::size_t NAME_WIDTH = 260;
inline constexpr std::size_t VALUE_OFFSET = 1300;
inline constexpr std::size_t VALUE_WIDTH = 4;

// The accepted signatures, as the 4 bytes at offset 0 in memory order: "MAHM", "MHAM" and the
// marker AD DE 00 00.
inline constexpr std::array<std::array<std::uint8_t, 4>, 3> SIGNATURES = {{
    {0x4D, 0x41, 0x48, 0x4D},
    {0x4D, 0x48, 0x41, 0x4D},
    {0xAD, 0xDE, 0x00, 0x00},
}};

}  // namespace mahm

struct MahmHeader {
  std::uint32_t header_size = 0;  // offset of the first entry
  std::uint32_t entry_count = 0;
  std::uint32_t entry_size = 0;   // start of one entry to the start of the next

  // Bytes the full view covers: header size + entry count x entry size, exact in 64 bits.
  std::uint64_t view_size() const noexcept {
    return std::uint64_t{header_size} + std::uint64_t{entry_count} * std::uint64_t{entry_size};
  }
  bool operator==(const MahmHeader&) const = default;
};

// The header fields of the probe, or none when the signature is not accepted or the bytes are
// too few to hold the fields.
std::optional<MahmHeader> parse_mahm_header(std::span<const std::byte> probe) noexcept;

}  // namespace zs
