// The QR code of the panel: the address of the server's connect page as a PNG picture, handed
// to the page as base64 text. The symbol comes from the program's own encoder
// (desktop/qr_encoder.hpp), the same on every build.
//
// Picture: the smallest QR version (from 1 up) that holds the text at error-correction level
// MEDIUM (raised to a higher level when that fits the same version), modules of 4 x 4 pixels,
// a quiet zone of 2 modules on every side, dark modules black on white; 8-bit grey PNG with a
// side of (17 + 4 * version + 4) * 4 pixels.
#pragma once

#include "common/base64.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zs::desktop {

using zs::base64_encode;

class QrCode;

inline constexpr int QR_MODULE_PIXELS = 4;
inline constexpr int QR_QUIET_MODULES = 2;

// "http://" ip ":" port "/connect?ip=" ip "&port=" port, the values as given.
std::string qr_target_address(std::string_view ip, std::string_view port);

// The PNG file of the QR code holding `text`. Throws std::runtime_error when the text does
// not fit a QR code (longer than 2331 bytes of ASCII text, or 2330 bytes of UTF-8 text beyond
// ASCII), holds a NUL, or the picture cannot be made.
std::vector<std::uint8_t> qr_png(std::string_view text);

// The picture of an encoded symbol, drawn as above.
std::vector<std::uint8_t> qr_png(const QrCode& code);

// base64_encode(qr_png(text)); throws std::runtime_error on failure.
std::string qr_png_base64(std::string_view text);

}  // namespace zs::desktop
