/*
 * Draws a QR symbol as an 8-bit grey PNG. The text overload encodes its text first and hands the
 * symbol to the drawing overload, which paints a pixel buffer for the PNG encoder.
 */
#include "desktop/qr_image.hpp"

#include "desktop/png_encode.hpp"
#include "desktop/qr_encoder.hpp"

#include <exception>
#include <stdexcept>

namespace zs::desktop {

std::vector<std::uint8_t> qr_png(const QrCode& code) {
  const int modules = code.size();
  // A version 1 symbol has 21 modules, so its side is (21 + 2 * 2) * 4 = 100 pixels.
  const int side = (modules + 2 * QR_QUIET_MODULES) * QR_MODULE_PIXELS;
  // All white at first, so the quiet zone and light modules need no drawing.
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 255);
  for (int my = 0; my < modules; ++my) {
    for (int mx = 0; mx < modules; ++mx) {
      if (!code.module(mx, my)) continue;
      const int px = (mx + QR_QUIET_MODULES) * QR_MODULE_PIXELS;
      const int py = (my + QR_QUIET_MODULES) * QR_MODULE_PIXELS;
      for (int dy = 0; dy < QR_MODULE_PIXELS; ++dy) {
        std::uint8_t* row = grey.data() + static_cast<std::size_t>(py + dy) * static_cast<std::size_t>(side) + px;
        for (int dx = 0; dx < QR_MODULE_PIXELS; ++dx) row[dx] = 0;
      }
    }
  }
  return encode_png(side, side, 1, grey);
}

std::vector<std::uint8_t> qr_png(std::string_view text) {
  try {
    // The code holds an address, which is text: a NUL in it is a caller's fault, and many
    // readers would end the text there.
    if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("text holds a NUL character");
    return qr_png(qr_encode(text, QrOptions{.ecc = QrEcc::MEDIUM, .boost_ecc = true}));
  } catch (const std::runtime_error&) {
    // This handler must precede the one for its base class std::exception, so that the message
    // passes on without a prefix.
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("QR code: ") + e.what());
  }
}

}  // namespace zs::desktop
