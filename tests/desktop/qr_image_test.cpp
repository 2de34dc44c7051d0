#include "desktop/qr_image.hpp"

#include "platform/child_process.hpp"
#include "platform/program_search.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>


#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace zs::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTypical = "http://192.168.1.20:8000/connect?ip=192.168.1.20&port=8000";

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// A decoded picture: width, height and one grey byte per pixel.
struct Grey {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Grey decode(const std::vector<std::uint8_t>& png) {
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> data(
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 1), stbi_image_free);
  if (!data) throw std::runtime_error("not a PNG");
  Grey g{w, h, {}};
  g.pixels.assign(data.get(), data.get() + static_cast<std::size_t>(w) * h);
  return g;
}

TEST(qr_image, base64_of_the_standard_vectors) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {bytes_of(""), ""},
      {bytes_of("f"), "Zg=="},
      {bytes_of("fo"), "Zm8="},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foob"), "Zm9vYg=="},
      {bytes_of("fooba"), "Zm9vYmE="},
      {bytes_of("foobar"), "Zm9vYmFy"},
      {{0xFB, 0xFF}, "+/8="},            // the last two letters of the alphabet
      {{0xFF, 0xFE, 0xFD}, "//79"},
      {{0x00, 0x00, 0x00, 0x00}, "AAAAAA=="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.out;
  // Long input: no line breaks, four characters for every three bytes.
  const std::vector<std::uint8_t> long_input(3000, 0xA5);
  const std::string long_out = base64_encode(long_input);
  EXPECT_EQ(long_out.size(), 4000U);
  EXPECT_EQ(long_out.find('\n'), std::string::npos);
}

TEST(qr_image, target_address_text) {
  EXPECT_EQ(qr_target_address("192.168.1.20", "8000"), kTypical);
  EXPECT_EQ(qr_target_address("127.0.0.1", "9123"), "http://127.0.0.1:9123/connect?ip=127.0.0.1&port=9123");
  // The values go in as given, not checked or encoded.
  EXPECT_EQ(qr_target_address("", "x y"), "http://:x y/connect?ip=&port=x y");
}

TEST(qr_image, typical_address_is_version_4_with_a_white_quiet_zone) {
  const Grey g = decode(qr_png(kTypical));
  ASSERT_EQ(g.width, (17 + 4 * 4 + 4) * 4);  // 148
  ASSERT_EQ(g.height, g.width);
  const int quiet = QR_QUIET_MODULES * QR_MODULE_PIXELS;
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const std::uint8_t v = g.at(x, y);
      ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
      const bool in_quiet_zone = x < quiet || y < quiet || x >= g.width - quiet || y >= g.height - quiet;
      if (in_quiet_zone) {
        ASSERT_EQ(v, 255) << x << "," << y;
      }
      // Every module is a solid 4 x 4 square.
      ASSERT_EQ(v, g.at(x / QR_MODULE_PIXELS * QR_MODULE_PIXELS, y / QR_MODULE_PIXELS * QR_MODULE_PIXELS));
    }
  }
  // The top-left finder pattern starts right inside the quiet zone: a dark ring of 7 x 7 modules
  // around a light ring and a dark 3 x 3 centre.
  auto module = [&](int mx, int my) { return g.at(quiet + mx * 4 + 1, quiet + my * 4 + 1) == 0; };
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(module(i, 0) && module(i, 6) && module(0, i) && module(6, i)) << i;
  }
  EXPECT_FALSE(module(1, 1));
  EXPECT_TRUE(module(3, 3));
  EXPECT_FALSE(module(7, 7));  // the separator
}

TEST(qr_image, version_grows_with_the_text) {
  // Byte-mode capacities at level MEDIUM: 14, 26, 42, 62 bytes for versions 1 to 4.
  struct Case {
    std::size_t length;
    int version;
  };
  for (const Case c : {Case{1, 1}, Case{14, 1}, Case{15, 2}, Case{62, 4}, Case{63, 5}, Case{1000, 26}}) {
    const Grey g = decode(qr_png(std::string(c.length, 'a')));
    EXPECT_EQ(g.width, (17 + 4 * c.version + 4) * 4) << c.length;
  }
  // The longest address form (five-digit port, three-digit parts) still fits version 5.
  const std::string longest = qr_target_address("192.168.100.200", "65535");
  EXPECT_EQ(decode(qr_png(longest)).width, (17 + 4 * 5 + 4) * 4);
}

TEST(qr_image, failures_are_runtime_errors) {
  EXPECT_THROW(qr_png(std::string(3000, 'a')), std::runtime_error);     // beyond version 40
  EXPECT_THROW(qr_png_base64(std::string(3000, 'a')), std::runtime_error);
  EXPECT_THROW(qr_png(std::string("a\0b", 3)), std::runtime_error);     // would be cut at the NUL
}

TEST(qr_image, base64_form_is_the_png) {
  const std::string b64 = qr_png_base64(kTypical);
  EXPECT_EQ(b64, base64_encode(qr_png(kTypical)));
  EXPECT_EQ(b64.rfind("iVBORw0KGgo", 0), 0U);  // the PNG signature
}


}  // namespace
}  // namespace zs::desktop
