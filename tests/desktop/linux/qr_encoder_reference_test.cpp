// The encoder against libqrcodegencpp, the reference encoder on Linux: the same text, level,
// version range and mask must give the same symbol, module for module.
#include "desktop/qr_encoder.hpp"
#include "desktop/qr_test_cases.hpp"

#include <gtest/gtest.h>

#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace zs::desktop {
namespace {

using qrcodegen::QrSegment;
using Ref = qrcodegen::QrCode;

Ref::Ecc ref_ecc(QrEcc ecc) {
  switch (ecc) {
    case QrEcc::LOW: return Ref::Ecc::LOW;
    case QrEcc::MEDIUM: return Ref::Ecc::MEDIUM;
    case QrEcc::QUARTILE: return Ref::Ecc::QUARTILE;
    case QrEcc::HIGH: return Ref::Ecc::HIGH;
  }
  return Ref::Ecc::MEDIUM;
}

// The reference's own single-segment choice for ASCII texts without NUL; bytes otherwise,
// after the UTF-8 ECI header where the encoder puts one.
std::vector<QrSegment> ref_segments(const std::string& text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && text.find('\0') == std::string::npos) return QrSegment::makeSegments(text.c_str());
  std::vector<QrSegment> segs;
  if (qr_uses_utf8_eci(text)) segs.push_back(QrSegment::makeEci(26));
  segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
  return segs;
}

Ref ref_encode(const std::string& text, const QrOptions& o) {
  return Ref::encodeSegments(ref_segments(text), ref_ecc(o.ecc), o.min_version, o.max_version, o.mask, o.boost_ecc);
}

// Version, level, mask and every module equal; the first differing module is named.
::testing::AssertionResult same_symbol(const std::string& text, const QrOptions& o) {
  const Ref ref = ref_encode(text, o);
  const QrCode ours = qr_encode(text, o);
  if (ours.version() != ref.getVersion() || ref_ecc(ours.ecc()) != ref.getErrorCorrectionLevel() ||
      ours.mask() != ref.getMask()) {
    return ::testing::AssertionFailure() << "version/level/mask " << ours.version() << "/"
                                         << static_cast<int>(ours.ecc()) << "/" << ours.mask() << ", reference "
                                         << ref.getVersion() << "/" << static_cast<int>(ref.getErrorCorrectionLevel())
                                         << "/" << ref.getMask();
  }
  for (int y = 0; y < ours.size(); ++y) {
    for (int x = 0; x < ours.size(); ++x) {
      if (ours.module(x, y) != ref.getModule(x, y)) {
        return ::testing::AssertionFailure() << "module x=" << x << " y=" << y << " differs (version "
                                             << ours.version() << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(qr_encoder_reference, texts_by_levels_by_masks) {
  const std::vector<std::string> texts = {
      "",
      "0",
      "12345",
      "0123456789012345678901234567890123456789",
      "A",
      "HELLO WORLD",
      "HTTP://192.168.1.20:8000/CONNECT",
      "http://192.168.1.20:8000/connect?ip=192.168.1.20&port=8000",
      "http://10.200.30.4:65535/connect?ip=10.200.30.4&port=65535",
      "a",
      qr_test::utf8(40),
      qr_test::utf8(300),
      qr_test::bytes(17, 1),
      qr_test::bytes(200, 2),
      std::string("a\0b", 3),
      std::string(1000, 'a'),
      qr_test::bytes(1200, 3),
      std::string(3000, '7'),  // numeric: version 31 or so at LOW
  };
  for (const std::string& text : texts) {
    for (const QrEcc ecc : {QrEcc::LOW, QrEcc::MEDIUM, QrEcc::QUARTILE, QrEcc::HIGH}) {
      for (int mask = -1; mask < 8; ++mask) {
        const QrOptions o{.ecc = ecc, .mask = mask};
        if (text.size() > 1200 && ecc == QrEcc::HIGH) continue;  // beyond version 40 there
        EXPECT_TRUE(same_symbol(text, o)) << text.size() << " bytes, level " << static_cast<int>(ecc)
                                          << ", mask " << mask;
      }
    }
  }
}

// Every version and level, filled to the last byte, without boost; the chosen mask and a
// forced one.
TEST(qr_encoder_reference, every_version_and_level_full) {
  for (int v = QR_MIN_VERSION; v <= QR_MAX_VERSION; ++v) {
    for (const QrEcc ecc : {QrEcc::LOW, QrEcc::MEDIUM, QrEcc::QUARTILE, QrEcc::HIGH}) {
      const std::string text = qr_test::bytes(qr_capacity(v, ecc, QrMode::BYTE), static_cast<std::uint32_t>(v));
      for (const int mask : {-1, v % 8}) {
        const QrOptions o{.ecc = ecc, .boost_ecc = false, .min_version = v, .max_version = v, .mask = mask};
        EXPECT_TRUE(same_symbol(text, o)) << "version " << v << ", level " << static_cast<int>(ecc) << ", mask "
                                          << mask;
      }
    }
  }
}

// Capacities: one byte more than qr_capacity does not fit the reference either.
TEST(qr_encoder_reference, capacities_are_the_reference_limits) {
  for (int v = QR_MIN_VERSION; v <= QR_MAX_VERSION; ++v) {
    for (const QrEcc ecc : {QrEcc::LOW, QrEcc::MEDIUM, QrEcc::QUARTILE, QrEcc::HIGH}) {
      for (const QrMode mode : {QrMode::NUMERIC, QrMode::ALPHANUMERIC, QrMode::BYTE}) {
        const std::size_t n = qr_capacity(v, ecc, mode);
        const char fill = mode == QrMode::NUMERIC ? '5' : mode == QrMode::ALPHANUMERIC ? 'Q' : 'q';
        const auto fits = [&](std::size_t len) {
          try {
            (void)Ref::encodeSegments(ref_segments(std::string(len, fill)), ref_ecc(ecc), v, v, 0, false);
            return true;
          } catch (const qrcodegen::data_too_long&) {
            return false;
          }
        };
        EXPECT_TRUE(fits(n)) << v << " " << static_cast<int>(ecc) << " " << static_cast<int>(mode);
        EXPECT_FALSE(fits(n + 1)) << v << " " << static_cast<int>(ecc) << " " << static_cast<int>(mode);
      }
    }
  }
}

// The table that the tests of both builds check comes from the reference.
TEST(qr_encoder_reference, golden_table_is_the_reference) {
  for (const auto& c : qr_test::golden_cases()) {
    const Ref ref = ref_encode(c.text, c.options);
    EXPECT_EQ(ref.getVersion(), c.version) << c.name;
    EXPECT_EQ(ref.getErrorCorrectionLevel(), ref_ecc(c.ecc)) << c.name;
    EXPECT_EQ(ref.getMask(), c.mask) << c.name;
    EXPECT_EQ(qr_test::digest(ref, ref.getSize()), c.digest) << c.name << ": 0x" << std::hex
                                                             << qr_test::digest(ref, ref.getSize());
  }
}

}  // namespace
}  // namespace zs::desktop
