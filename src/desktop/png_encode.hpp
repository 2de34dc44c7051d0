// PNG files made in memory: the panel's QR picture (grey) and the tray icon (RGB).
#pragma once

#include "common/rgb_image.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zs::desktop {

// 8-bit pixels, `channels` per pixel (1 grey, 3 RGB), rows from the top without padding.
// Throws std::invalid_argument when the sizes do not match the pixels, std::runtime_error
// when the encoder fails.
std::vector<std::uint8_t> encode_png(int width, int height, int channels,
                                     std::span<const std::uint8_t> pixels);

inline std::vector<std::uint8_t> encode_png(const RgbImage& image) {
  return encode_png(image.width, image.height, 3, image.pixels);
}

}  // namespace zs::desktop
