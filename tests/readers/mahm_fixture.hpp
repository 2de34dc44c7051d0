// Builds the bytes of an Afterburner shared memory: header and entries with chosen signature,
// version, sizes, names and values. Shared by the reader tests and the benchmark.
#pragma once

#include "readers/mahm_layout.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zs::test {

struct MahmFixtureEntry {
  std::string name;  // raw bytes; NULs allowed; 260 or more bytes fill the field without a NUL
  float value = 0;
};

struct MahmFixture {
  std::array<std::uint8_t, 4> signature = mahm::SIGNATURES[0];
  std::uint32_t version = 0x00020000;
  std::uint32_t header_size = 32;
  std::uint32_t entry_size = 1324;
  std::optional<std::uint32_t> entry_count;  // default: the number of entries
  std::vector<MahmFixtureEntry> entries;
  // The memory is at least this large, as Afterburner's always is, so the probe maps.
  std::size_t min_size = mahm::PROBE_SIZE;

  MahmFixture& add(std::string name, float value) {
    entries.push_back({std::move(name), value});
    return *this;
  }

  std::uint32_t count() const {
    return entry_count.value_or(static_cast<std::uint32_t>(entries.size()));
  }

  // The memory's size; by default the header's view plus whatever written entry bytes reach
  // past it. Set, it may also be smaller than the header says; writes stop at its end.
  std::optional<std::size_t> object_size;

  std::vector<std::byte> bytes() const {
    std::vector<std::byte> out(static_cast<std::size_t>(object_size ? *object_size : natural_size()));
    put(out, 0, signature.data(), 4);
    put_u32(out, 4, version);
    put_u32(out, mahm::HEADER_SIZE_OFFSET, header_size);
    put_u32(out, mahm::ENTRY_COUNT_OFFSET, count());
    put_u32(out, mahm::ENTRY_SIZE_OFFSET, entry_size);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::uint64_t start = entry_start(i);
      const std::string& name = entries[i].name;
      put(out, start, name.data(), std::min(name.size(), mahm::NAME_WIDTH));
      put_u32(out, start + mahm::VALUE_OFFSET, std::bit_cast<std::uint32_t>(entries[i].value));
    }
    return out;
  }

 private:
  std::uint64_t entry_start(std::size_t i) const {
    return std::uint64_t{header_size} + std::uint64_t{i} * entry_size;
  }
  std::uint64_t natural_size() const {
    std::uint64_t size = std::max<std::uint64_t>(
        min_size, std::uint64_t{header_size} + std::uint64_t{count()} * entry_size);
    size = std::max<std::uint64_t>(size, mahm::HEADER_FIELDS_END);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      size = std::max<std::uint64_t>(size, entry_start(i) + mahm::VALUE_OFFSET + mahm::VALUE_WIDTH);
    }
    return size;
  }
  static void put(std::vector<std::byte>& out, std::uint64_t at, const void* data, std::size_t n) {
    if (at >= out.size()) return;
    std::memcpy(out.data() + at, data, std::min<std::uint64_t>(n, out.size() - at));
  }
  static void put_u32(std::vector<std::byte>& out, std::uint64_t at, std::uint32_t v) {
    std::uint8_t le[4];
    for (std::size_t k = 0; k < 4; ++k) le[k] = static_cast<std::uint8_t>(v >> (8 * k));
    put(out, at, le, 4);
  }
};

// The machine the whole-program tests show: one CPU and one GPU with every value the reader
// takes from Afterburner.
inline MahmFixture known_machine_fixture() {
  MahmFixture fixture;
  fixture.add("CPU temperature", 52.25f)
      .add("CPU clock", 4650.4f)
      .add("CPU power", 88.26f)
      .add("GPU1 usage", 97.0f)
      .add("GPU1 memory usage", 7812.0f)
      .add("GPU1 temperature", 71.0f)
      .add("GPU1 core clock", 2610.0f)
      .add("GPU1 memory clock", 10501.0f)
      .add("GPU1 fan speed", 64.0f)
      .add("GPU1 power", 301.5f);
  return fixture;
}

}  // namespace zs::test
