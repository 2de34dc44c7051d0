// Texts and expected symbols shared by the QR encoder tests of both builds.
#pragma once

#include "desktop/qr_encoder.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zs::desktop::qr_test {

// n bytes from 1 to 255 (no NUL), the same on every run; never UTF-8 (the first is 0xFF).
inline std::string bytes(std::size_t n, std::uint32_t seed) {
  std::string out;
  out.reserve(n);
  if (n > 0) out.push_back(static_cast<char>(0xFF));
  std::uint32_t x = seed * 2654435761U + 1U;
  while (out.size() < n) {
    x = x * 1664525U + 1013904223U;
    const auto b = static_cast<unsigned char>(x >> 24);
    if (b != 0) out.push_back(static_cast<char>(b));
  }
  return out;
}

// Whole UTF-8 characters (two-, three- and four-byte ones among them) up to n bytes, at least
// n - 3.
inline std::string utf8(std::size_t n) {
  static const std::vector<std::string> words = {"Zelvaro ", "açaí ", "já está ", "\xe2\x80\x94 ",
                                                 "日本語 ", "\xf0\x9f\x8e\xae ", "Ωμέγα ", "192.168.1.20 "};
  std::string out;
  std::string next;
  for (std::size_t i = 0;; ++i) {
    next = words[i % words.size()];
    if (out.size() + next.size() > n) break;
    out += next;
  }
  // Fill up with ASCII to the exact length.
  while (out.size() < n) out.push_back('x');
  return out;
}

// FNV-1a over the side and the modules, row by row.
template <typename Code>
std::uint64_t digest(const Code& code, int size) {
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](std::uint8_t b) {
    h ^= b;
    h *= 1099511628211ULL;
  };
  mix(static_cast<std::uint8_t>(size));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) mix(code.getModule(x, y) ? 1 : 0);
  }
  return h;
}

// The encoder's symbols as seen through the same accessor.
struct Modules {
  const QrCode& code;
  bool getModule(int x, int y) const { return code.module(x, y); }
};

inline std::uint64_t digest(const QrCode& code) { return digest(Modules{code}, code.size()); }

// Symbols whose digests were taken from the reference encoder (the Linux reference test checks
// the table against it on every run).
struct GoldenCase {
  const char* name;
  std::string text;
  QrOptions options;
  int version;
  QrEcc ecc;
  int mask;
  std::uint64_t digest;
};

inline std::vector<GoldenCase> golden_cases() {
  const std::string typical = "http://192.168.1.20:8000/connect?ip=192.168.1.20&port=8000";
  return {
      {"typical address", typical, {}, 4, QrEcc::MEDIUM, 0, 0xf011927504a34ff0ULL},
      {"empty", "", {}, 1, QrEcc::HIGH, 6, 0x4e044d33f1b169deULL},
      {"digits", "01234567890123456789", {.ecc = QrEcc::HIGH}, 2, QrEcc::HIGH, 1, 0x8c54bf7604f7428cULL},
      {"alphanumeric", "HELLO WORLD $%*+-./:", {.ecc = QrEcc::QUARTILE, .mask = 3}, 2, QrEcc::HIGH, 3,
       0xd1533b5e8e4dd700ULL},
      {"utf-8, level LOW, no boost", utf8(120), {.ecc = QrEcc::LOW, .boost_ecc = false}, 6, QrEcc::LOW, 2,
       0x22bf64db6ca83841ULL},
      {"version 7 (version information)", bytes(120, 7), {.ecc = QrEcc::MEDIUM, .boost_ecc = false}, 7,
       QrEcc::MEDIUM, 1, 0x4ce6cb5f7e23dc11ULL},
      {"version 40, every mask chosen", bytes(2331, 40), {}, 40, QrEcc::MEDIUM, 2, 0x8bd21e0f509ae252ULL},
      {"version 40 at HIGH, mask 7", bytes(1273, 41), {.ecc = QrEcc::HIGH, .mask = 7}, 40, QrEcc::HIGH, 7,
       0xcd153e5d0293caf6ULL},
      {"forced version 10, mask 5", typical, {.min_version = 10, .mask = 5}, 10, QrEcc::HIGH, 5,
       0xfb00816dbe362cb4ULL},
  };
}

}  // namespace zs::desktop::qr_test
