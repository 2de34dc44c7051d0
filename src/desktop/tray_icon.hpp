// The tray icon: a 64 x 64 RGB picture of the monogram "ZV" in cyan with a darker cyan glow on
// a near-black ground, drawn once when the tray starts. Both systems' trays use the same
// picture.
//
// Drawing: the font is the first of "arialbd.ttf", "arial.ttf" and "DejaVuSans-Bold.ttf" (the
// default bold sans-serif face) found by file name in the system's font folders and usable,
// at 32 pixels to the em. The text's drawing origin is the top-left corner of its ascender
// line: a glyph's outline lies at origin + (pen, ascent) in the font's own coordinates, and
// the text box is measured relative to that origin. Each drawing is an opaque fill without
// blending: a pixel takes the colour when the glyph covers at least half of it.
// On any failure the picture is plain (0, 255, 255).
#pragma once

#include "common/rgb_image.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zs::desktop {

inline constexpr int TRAY_ICON_SIZE = 64;
inline constexpr float TRAY_FONT_SIZE = 32.0F;
inline constexpr std::string_view TRAY_ICON_TEXT = "ZV";
inline constexpr std::array<std::string_view, 3> TRAY_FONT_FILES = {"arialbd.ttf", "arial.ttf", "DejaVuSans-Bold.ttf"};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb TRAY_BACKGROUND{10, 15, 20};
inline constexpr Rgb TRAY_GLOW{0, 180, 200};
inline constexpr Rgb TRAY_TEXT{0, 255, 255};

// A text's box relative to its drawing origin at (0, 0); right and bottom are exclusive.
struct TextBox {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const TextBox&) const = default;
};

struct TextOrigin {
  int x = 0, y = 0;
  bool operator==(const TextOrigin&) const = default;
};

// Where the drawing origin goes: width = right - left, height = bottom - top,
// x = floor((64 - width) / 2), y = floor((64 - height) / 2) - 4.
TextOrigin tray_text_origin(const TextBox& box);

// The box of "ZV" in `font_bytes` (a TrueType file) at the icon's size; none when the bytes
// are not a usable TrueType font.
std::optional<TextBox> measure_tray_text(const std::vector<std::uint8_t>& font_bytes);

// The first file called `file_name` (letters compared without regard to case) in the folders,
// in their order, searching each through its subfolders. Never throws.
std::optional<std::filesystem::path> find_font_file(const std::vector<std::filesystem::path>& folders,
                                                    std::string_view file_name) noexcept;

// The content of the first of TRAY_FONT_FILES that is found in the folders and is a usable
// TrueType font; none when no such file exists. Never throws.
std::optional<std::vector<std::uint8_t>> load_tray_font(const std::vector<std::filesystem::path>& folders) noexcept;

// The icon drawn with the given font file content; the plain (0, 255, 255) picture when
// `font_bytes` is null or anything fails. Never throws.
RgbImage draw_tray_icon(const std::vector<std::uint8_t>* font_bytes) noexcept;

// The icon with the font found in the system's font folders. Never throws.
RgbImage create_tray_icon() noexcept;

}  // namespace zs::desktop
