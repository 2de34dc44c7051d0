/*
 * Checks the QR encoder from several sides: stored digests, fixed tables of capacities and
 * positions, the choice of mode, version and level, and finished symbols read back module by
 * module. read_format and read_version_block work only from size() and module(), so a mistake in
 * the encoder's own tables cannot hide itself. The last test decodes the PNG with stb_image and
 * compares every pixel with the symbol.
 */
#include "desktop/qr_encoder.hpp"
#include "desktop/qr_image.hpp"
#include "desktop/qr_test_cases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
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

// level_bits in the read-back test is indexed in step with this array, so the two orders must stay
// the same.
constexpr QrEcc LEVELS[] = {QrEcc::LOW, QrEcc::MEDIUM, QrEcc::QUARTILE, QrEcc::HIGH};

// The symbols whose digests the reference encoder gave (checked against it on Linux).
TEST(qr_encoder, golden_symbols) {
  for (const auto& c : qr_test::golden_cases()) {
    const QrCode code = qr_encode(c.text, c.options);
    EXPECT_EQ(code.version(), c.version) << c.name;
    // Each version adds four modules per side: version 1 is 21 wide, version 40 is 177.
    EXPECT_EQ(code.size(), 17 + 4 * c.version) << c.name;
    EXPECT_EQ(code.ecc(), c.ecc) << c.name;
    EXPECT_EQ(code.mask(), c.mask) << c.name;
    EXPECT_EQ(qr_test::digest(code), c.digest) << c.name;
  }
}

// The worked example of the standard: "01234567" in a 1-M symbol.
TEST(qr_encoder, codewords_of_the_standard_example) {
  // Sixteen data codewords, as in the 1-M row of the capacities test, then ten for error
  // correction: 26 in all.
  const std::vector<std::uint8_t> expected = {
      0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11,  // data
      0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};                                    // ECC
  EXPECT_EQ(qr_codewords("01234567", 1, QrEcc::MEDIUM), expected);
}

// Data capacity per version and level (data codewords) and the longest texts per mode.
TEST(qr_encoder, capacities) {
  // The text limits follow from the data codewords. For 1-M, 16 codewords are 128 bits; 4 bits of
  // mode and 8 of length leave 116, so 14 whole bytes. Digits have a 10-bit length, which leaves
  // 114 bits: eleven groups of three in 110 bits and one more digit in 4, so 34. From version 10
  // the byte length takes 16 bits: 1728 - 20 = 1708 bits, so 213 bytes.
  struct Case {
    int version;
    QrEcc ecc;
    int data_codewords;
    std::size_t numeric, alphanumeric, bytes;
  };
  const Case cases[] = {
      {1, QrEcc::LOW, 19, 41, 25, 17},          {1, QrEcc::MEDIUM, 16, 34, 20, 14},
      {1, QrEcc::QUARTILE, 13, 27, 16, 11},     {1, QrEcc::HIGH, 9, 17, 10, 7},
      {4, QrEcc::MEDIUM, 64, 149, 90, 62},      {7, QrEcc::HIGH, 66, 154, 93, 64},
      {10, QrEcc::MEDIUM, 216, 513, 311, 213},  {26, QrEcc::MEDIUM, 1062, 2544, 1542, 1059},
      {40, QrEcc::LOW, 2956, 7089, 4296, 2953}, {40, QrEcc::MEDIUM, 2334, 5596, 3391, 2331},
      {40, QrEcc::QUARTILE, 1666, 3993, 2420, 1663}, {40, QrEcc::HIGH, 1276, 3057, 1852, 1273},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qr_data_codewords(c.version, c.ecc), c.data_codewords) << c.version;
    EXPECT_EQ(qr_capacity(c.version, c.ecc, QrMode::NUMERIC), c.numeric) << c.version;
    EXPECT_EQ(qr_capacity(c.version, c.ecc, QrMode::ALPHANUMERIC), c.alphanumeric) << c.version;
    EXPECT_EQ(qr_capacity(c.version, c.ecc, QrMode::BYTE), c.bytes) << c.version;
  }
}

// The same list serves for columns and rows. It starts at 6 and ends at size - 7, for example 177
// - 7 = 170 in version 40. The later steps are equal and the first takes up the difference: 20,
// 22, 22 in version 15, but 28 and then 26 four times in version 32.
TEST(qr_encoder, alignment_pattern_centres) {
  EXPECT_EQ(qr_alignment_positions(1), std::vector<int>{});
  EXPECT_EQ(qr_alignment_positions(2), (std::vector<int>{6, 18}));
  EXPECT_EQ(qr_alignment_positions(7), (std::vector<int>{6, 22, 38}));
  EXPECT_EQ(qr_alignment_positions(15), (std::vector<int>{6, 26, 48, 70}));
  EXPECT_EQ(qr_alignment_positions(32), (std::vector<int>{6, 34, 60, 86, 112, 138}));
  EXPECT_EQ(qr_alignment_positions(36), (std::vector<int>{6, 24, 50, 76, 102, 128, 154}));
  EXPECT_EQ(qr_alignment_positions(40), (std::vector<int>{6, 30, 58, 86, 114, 142, 170}));
}

// One character outside a set moves the whole text to the next wider mode.
TEST(qr_encoder, mode_follows_the_whole_text) {
  EXPECT_EQ(qr_mode_for("0123456789"), QrMode::NUMERIC);
  EXPECT_EQ(qr_mode_for("HTTP://A.B/C $%*+-"), QrMode::ALPHANUMERIC);
  EXPECT_EQ(qr_mode_for("HTTP://a.b"), QrMode::BYTE);       // one small letter
  EXPECT_EQ(qr_mode_for("12 34"), QrMode::ALPHANUMERIC);    // the space
  EXPECT_EQ(qr_mode_for("açaí"), QrMode::BYTE);
  // The explicit length keeps the NUL in the string; without it the text would be just "1" and
  // numeric.
  EXPECT_EQ(qr_mode_for(std::string("1\0", 2)), QrMode::BYTE);
}

// The version is chosen at the level asked for, and only then is the level raised as far as that
// version allows. 15 bytes exceed the 14 of 1-M, so version 2 is taken and the level rises to
// QUARTILE. 11 bytes asked at LOW stay in version 1 and rise to QUARTILE, which holds exactly 11
// there, while HIGH holds 7.
TEST(qr_encoder, smallest_version_then_the_highest_level_it_allows) {
  struct Case {
    std::string text;
    QrOptions options;
    int version;
    QrEcc ecc;
  };
  const Case cases[] = {
      {"a", {}, 1, QrEcc::HIGH},                                  // boosted from MEDIUM
      {"a", {.boost_ecc = false}, 1, QrEcc::MEDIUM},
      {std::string(14, 'a'), {}, 1, QrEcc::MEDIUM},               // full at MEDIUM
      {std::string(15, 'a'), {}, 2, QrEcc::QUARTILE},          // version 2 has room for more
      {std::string(17, 'a'), {.ecc = QrEcc::LOW}, 1, QrEcc::LOW},
      {std::string(11, 'a'), {.ecc = QrEcc::LOW}, 1, QrEcc::QUARTILE},
      {"a", {.min_version = 5}, 5, QrEcc::HIGH},
      {std::string(2331, 'a'), {}, 40, QrEcc::MEDIUM},
  };
  for (const Case& c : cases) {
    const QrCode code = qr_encode(c.text, c.options);
    EXPECT_EQ(code.version(), c.version) << c.text.size();
    EXPECT_EQ(code.ecc(), c.ecc) << c.text.size();
  }
}

TEST(qr_encoder, too_long_text_is_a_clear_error) {
  for (const QrEcc ecc : LEVELS) {
    // The limit depends on the level: 2953, 2331, 1663 and 1273 bytes from LOW to HIGH.
    const std::size_t max = qr_capacity(40, ecc, QrMode::BYTE);
    // Exactly the limit must still fit; the next call has one byte more.
    EXPECT_NO_THROW(qr_encode(std::string(max, 'a'), {.ecc = ecc, .boost_ecc = false}));
    try {
      (void)qr_encode(std::string(max + 1, 'a'), {.ecc = ecc});
      ADD_FAILURE() << "no error for " << max + 1 << " bytes";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      // The message must give the actual size and the limit of the level asked for, so MEDIUM
      // needs "2332 bytes" and "at most 2331".
      EXPECT_NE(what.find("too long"), std::string::npos) << what;
      EXPECT_NE(what.find(std::to_string(max + 1) + " bytes"), std::string::npos) << what;
      EXPECT_NE(what.find("at most " + std::to_string(max)), std::string::npos) << what;
    }
  }
  // A version limit counts as well.
  EXPECT_THROW(qr_encode(std::string(15, 'a'), {.max_version = 1}), std::runtime_error);
  // And the panel's picture says the same.
  EXPECT_THROW(qr_png(std::string(2332, 'a')), std::runtime_error);
}

// Values just outside each range. A mask of -1 leaves the choice to the encoder and 0 to 7 force
// one, so -2 and 8 are the nearest bad ones. std::invalid_argument is no std::runtime_error, so a
// handler for texts that are too long does not catch these.
TEST(qr_encoder, options_out_of_range_are_rejected) {
  EXPECT_THROW(qr_encode("a", {.min_version = 0}), std::invalid_argument);
  EXPECT_THROW(qr_encode("a", {.max_version = 41}), std::invalid_argument);
  EXPECT_THROW(qr_encode("a", {.min_version = 5, .max_version = 4}), std::invalid_argument);
  EXPECT_THROW(qr_encode("a", {.mask = 8}), std::invalid_argument);
  EXPECT_THROW(qr_encode("a", {.mask = -2}), std::invalid_argument);
  EXPECT_THROW(qr_alignment_positions(41), std::invalid_argument);
}

// The 15 format bits read back from one copy: the BCH code checked, the level and mask given.
struct Format {
  // Both fields stay -1 when the check fails, which matches no real level or mask.
  int level_bits = -1;
  int mask = -1;
};

// Gathers the bits with bit 0 first. The first copy bends around the top left finder and steps
// over the timing lines: bit 6 moves to y = 7, and bit 9 to x = 5. The second copy runs left from
// the right edge along row 8 for bits 0 to 7, then down column 8 from n - 7 to n - 1 for bits 8 to
// 14.
Format read_format(const QrCode& code, bool second_copy) {
  const int n = code.size();
  int bits = 0;
  for (int i = 0; i < 15; ++i) {
    int x = 0, y = 0;
    if (!second_copy) {
      if (i <= 5) x = 8, y = i;
      else if (i == 6) x = 8, y = 7;
      else if (i == 7) x = 8, y = 8;
      else if (i == 8) x = 7, y = 8;
      else x = 14 - i, y = 8;
    } else {
      if (i < 8) x = n - 1 - i, y = 8;
      else x = 8, y = n - 15 + i;
    }
    if (code.module(x, y)) bits |= 1 << i;
  }
  // The symbol carries the format word XORed with this fixed pattern, which must come off before
  // the remainder means anything.
  bits ^= 0x5412;
  // Valid when the remainder of the 15-bit word by the generator 10100110111 is zero.
  int rem = bits;
  // Long division without carries: at each set bit from 14 down to 10 the generator is shifted so
  // that its top bit cancels it, leaving a ten-bit remainder.
  for (int bit = 14; bit >= 10; --bit) {
    if (rem & (1 << bit)) rem ^= 0x537 << (bit - 10);
  }
  if (rem != 0) return {};
  // The level is in bits 13 and 14, the mask in bits 10 to 12. A top part of 10101 gives level
  // bits 2 and mask 5.
  return {bits >> 13, (bits >> 10) & 7};
}

// Reads one of the two 3 x 6 version blocks, beside the top right finder or, transposed, above the
// bottom left one. Bit 4, for example, has a = n - 10 and b = 1. Returns -1 when the check fails,
// which equals no version.
int read_version_block(const QrCode& code, bool transposed) {
  const int n = code.size();
  int bits = 0;
  for (int i = 0; i < 18; ++i) {
    const int a = n - 11 + i % 3;
    const int b = i / 3;
    if (transposed ? code.module(b, a) : code.module(a, b)) bits |= 1 << i;
  }
  int rem = bits;
  // The same division with a 13-bit generator: bits 17 to 12 are cancelled and twelve check bits
  // remain. The version is the six bits above them.
  for (int bit = 17; bit >= 12; --bit) {
    if (rem & (1 << bit)) rem ^= 0x1F25 << (bit - 12);
  }
  return rem == 0 ? bits >> 12 : -1;
}

// Function patterns, format and version information of symbols of every version, level and
// mask, read back as a reader would.
TEST(qr_encoder, function_patterns_and_format_read_back) {
  // The codes written for LOW, MEDIUM, QUARTILE and HIGH; they do not rise with the level.
  const int level_bits[] = {1, 0, 3, 2};
  for (int v = QR_MIN_VERSION; v <= QR_MAX_VERSION; ++v) {
    for (int li = 0; li < 4; ++li) {
      // The fixed version and the boost turned off keep the symbol at the values under test. v % 8
      // uses each mask for five of the 40 versions.
      const QrCode code = qr_encode(qr_test::bytes(7, static_cast<std::uint32_t>(v)),  // fits 1-H
                                    {.ecc = LEVELS[li], .boost_ecc = false, .min_version = v, .mask = v % 8});
      ASSERT_EQ(code.version(), v);
      const int n = code.size();
      for (const bool second : {false, true}) {
        const Format f = read_format(code, second);
        EXPECT_EQ(f.level_bits, level_bits[li]) << v << " copy " << second;
        EXPECT_EQ(f.mask, v % 8) << v << " copy " << second;
      }
      EXPECT_TRUE(code.module(8, n - 8)) << "dark module, version " << v;
      // Only the stretch between the finders and their light borders is checked. Alignment
      // patterns lying across it do not disturb the rhythm, since their centres are even and their
      // middle line alternates too.
      for (int i = 8; i < n - 8; ++i) {
        EXPECT_EQ(code.module(i, 6), i % 2 == 0) << "timing row, version " << v << " at " << i;
        EXPECT_EQ(code.module(6, i), i % 2 == 0) << "timing column, version " << v << " at " << i;
      }
      for (const auto& [cx, cy] : {std::pair{3, 3}, std::pair{n - 4, 3}, std::pair{3, n - 4}}) {
        for (int dy = -3; dy <= 3; ++dy) {
          for (int dx = -3; dx <= 3; ++dx) {
            // The distance from the centre in square rings: 0 and 1 are the dark core, 2 is the
            // light ring, 3 the dark frame.
            const int ring = std::max(std::abs(dx), std::abs(dy));
            ASSERT_EQ(code.module(cx + dx, cy + dy), ring != 2) << "finder, version " << v;
          }
        }
      }
      const auto centres = qr_alignment_positions(v);
      for (std::size_t i = 0; i < centres.size(); ++i) {
        for (std::size_t j = 0; j < centres.size(); ++j) {
          // These three corners belong to the finders and have no alignment pattern. Version 2 is
          // left with one at (18, 18), version 7 with 9 - 3 = 6; version 1 has no centres, so the
          // loops do not run.
          if ((i == 0 && j == 0) || (i == 0 && j + 1 == centres.size()) || (i + 1 == centres.size() && j == 0)) continue;
          EXPECT_TRUE(code.module(centres[i], centres[j]));
          // One step from the centre lies the light ring, two steps diagonally a corner of the
          // dark frame.
          EXPECT_FALSE(code.module(centres[i] + 1, centres[j]));
          EXPECT_TRUE(code.module(centres[i] + 2, centres[j] + 2));
        }
      }
      // Smaller versions have no version blocks; the same places hold other modules there.
      if (v >= 7) {
        EXPECT_EQ(read_version_block(code, false), v);
        EXPECT_EQ(read_version_block(code, true), v);
      }
    }
  }
}

// The chosen mask scores lowest: forcing any other mask never gives the automatic result, and
// the automatic result equals the forced run of its own mask.
TEST(qr_encoder, chosen_mask_is_one_of_the_eight) {
  const std::string text = qr_test::utf8(200);
  const QrCode chosen = qr_encode(text);
  // Text and other options are the same, so the mask is the only thing that can change the digest
  // in these runs.
  const QrCode forced = qr_encode(text, {.mask = chosen.mask()});
  EXPECT_EQ(qr_test::digest(chosen), qr_test::digest(forced));
  for (int m = 0; m < 8; ++m) {
    if (m == chosen.mask()) continue;
    EXPECT_NE(qr_test::digest(qr_encode(text, {.mask = m})), qr_test::digest(chosen)) << m;
  }
}

// The panel's picture is the symbol: each 4 x 4 square inside the quiet zone is one module.
TEST(qr_encoder, png_shows_the_symbol) {
  for (const auto& c : qr_test::golden_cases()) {
    const QrCode code = qr_encode(c.text, c.options);
    const std::vector<std::uint8_t> png = qr_png(code);
    int w = 0, h = 0, channels = 0;
    // The final 1 asks for a single grey channel, so one byte is one pixel and y * w + x finds it.
    // The deleter frees the picture even when an ASSERT leaves the test early.
    std::unique_ptr<stbi_uc, void (*)(void*)> data(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 1), stbi_image_free);
    ASSERT_TRUE(data) << c.name;
    // The quiet zone counts on both sides: version 1 needs 21 modules plus twice the border, times
    // the pixels per module.
    ASSERT_EQ(w, (code.size() + 2 * QR_QUIET_MODULES) * QR_MODULE_PIXELS) << c.name;
    ASSERT_EQ(h, w);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Pixels in the left or top border give negative module numbers. inside is tested first,
        // so module() is not asked for a place beyond the symbol, and the border is expected
        // light, 255.
        const int mx = x / QR_MODULE_PIXELS - QR_QUIET_MODULES;
        const int my = y / QR_MODULE_PIXELS - QR_QUIET_MODULES;
        const bool inside = mx >= 0 && my >= 0 && mx < code.size() && my < code.size();
        const bool dark = inside && code.module(mx, my);
        ASSERT_EQ(data.get()[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)],
                  dark ? 0 : 255)
            << c.name << " " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace zs::desktop
