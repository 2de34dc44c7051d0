#include "desktop/tray_icon.hpp"

#include "platform/font_files.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

// The TrueType rasteriser is compiled into this file alone, with its functions kept private.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>
#pragma GCC diagnostic pop

namespace zs::desktop {

namespace {

// Font files larger than this are not taken for the icon (the largest common faces are a few
// megabytes).
constexpr std::uintmax_t kMaxFontFileBytes = 64U * 1024U * 1024U;
// A folder tree with more entries than this is not searched further.
constexpr int kMaxFolderEntries = 200000;
// Coverage from which a pixel counts as painted (half of 255, rounded up).
constexpr std::uint8_t kPaintedCoverage = 128;

std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

// The rasteriser trusts the file's table directory; a truncated or damaged file is turned away
// here, before it reads anything: a single-font TrueType or OpenType file whose tables all lie
// inside the bytes.
bool table_directory_fits(const std::vector<std::uint8_t>& b) {
  if (b.size() < 12) return false;
  const std::uint32_t tag = read_u32(b, 0);
  if (tag != 0x00010000U && tag != 0x74727565U /* true */ && tag != 0x4F54544FU /* OTTO */) return false;
  const std::size_t tables = (std::size_t{b[4]} << 8) | b[5];
  if (tables == 0 || 12 + tables * 16 > b.size()) return false;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t record = 12 + i * 16;
    const std::uint64_t offset = read_u32(b, record + 8);
    const std::uint64_t length = read_u32(b, record + 12);
    if (offset + length > b.size()) return false;
  }
  return true;
}

struct PlacedGlyph {
  int left = 0, top = 0, width = 0, height = 0;  // relative to the drawing origin
  std::vector<std::uint8_t> coverage;            // width * height, rows from the top
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;
  TextBox box;
};

// The glyphs of an ASCII text laid out on one line at `pixels` to the em, pen positions and
// kerning rounded to whole pixels, the ascender line at the origin's y.
std::optional<TextLayout> lay_out(const std::vector<std::uint8_t>& font_bytes, std::string_view text, float pixels) {
  if (!table_directory_fits(font_bytes)) return std::nullopt;
  stbtt_fontinfo font{};
  if (stbtt_InitFont(&font, font_bytes.data(), 0) == 0) return std::nullopt;
  const float scale = stbtt_ScaleForMappingEmToPixels(&font, pixels);
  if (!(scale > 0.0F) || !std::isfinite(scale)) return std::nullopt;
  int ascent = 0, descent = 0, line_gap = 0;
  stbtt_GetFontVMetrics(&font, &ascent, &descent, &line_gap);
  // The ascender line in whole pixels, rounded up as the usual rasterisers do.
  const int ascender = static_cast<int>(std::ceil(static_cast<float>(ascent) * scale));

  TextLayout out;
  bool any_ink = false;
  int pen = 0;
  int previous = 0;
  for (const char ch : text) {
    const int glyph = stbtt_FindGlyphIndex(&font, static_cast<unsigned char>(ch));
    if (previous != 0 && glyph != 0) {
      pen += static_cast<int>(std::lround(static_cast<float>(stbtt_GetGlyphKernAdvance(&font, previous, glyph)) * scale));
    }
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&font, glyph, &advance, &bearing);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBox(&font, glyph, scale, scale, &x0, &y0, &x1, &y1);
    if (x1 > x0 && y1 > y0 && x1 - x0 <= 4096 && y1 - y0 <= 4096) {
      PlacedGlyph placed;
      placed.left = pen + x0;
      placed.top = ascender + y0;
      placed.width = x1 - x0;
      placed.height = y1 - y0;
      placed.coverage.assign(static_cast<std::size_t>(placed.width) * static_cast<std::size_t>(placed.height), 0);
      stbtt_MakeGlyphBitmap(&font, placed.coverage.data(), placed.width, placed.height, placed.width, scale, scale,
                            glyph);
      const TextBox g{placed.left, placed.top, placed.left + placed.width, placed.top + placed.height};
      if (!any_ink) {
        out.box = g;
        any_ink = true;
      } else {
        out.box = {std::min(out.box.left, g.left), std::min(out.box.top, g.top), std::max(out.box.right, g.right),
                   std::max(out.box.bottom, g.bottom)};
      }
      out.glyphs.push_back(std::move(placed));
    }
    pen += static_cast<int>(std::lround(static_cast<float>(advance) * scale));
    previous = glyph;
  }
  return out;
}

// Paints the text with its drawing origin at (x, y): every pixel at least half covered takes
// the colour, the others stay as they are.
void paint(RgbImage& image, const TextLayout& layout, int x, int y, Rgb colour) {
  for (const PlacedGlyph& g : layout.glyphs) {
    for (int row = 0; row < g.height; ++row) {
      const int py = y + g.top + row;
      if (py < 0 || py >= image.height) continue;
      for (int col = 0; col < g.width; ++col) {
        const int px = x + g.left + col;
        if (px < 0 || px >= image.width) continue;
        if (g.coverage[static_cast<std::size_t>(row) * static_cast<std::size_t>(g.width) + col] < kPaintedCoverage) continue;
        std::uint8_t* p = image.at(px, py);
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
      }
    }
  }
}

int floor_half(int n) {
  return n >= 0 ? n / 2 : -((-n + 1) / 2);
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxFontFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
  return bytes;
}

}  // namespace

TextOrigin tray_text_origin(const TextBox& box) {
  const int width = box.right - box.left;
  const int height = box.bottom - box.top;
  return {floor_half(TRAY_ICON_SIZE - width), floor_half(TRAY_ICON_SIZE - height) - 4};
}

std::optional<TextBox> measure_tray_text(const std::vector<std::uint8_t>& font_bytes) {
  try {
    auto layout = lay_out(font_bytes, TRAY_ICON_TEXT, TRAY_FONT_SIZE);
    if (!layout) return std::nullopt;
    return layout->box;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> find_font_file(const std::vector<std::filesystem::path>& folders,
                                                    std::string_view file_name) noexcept {
  try {
    for (const auto& folder : folders) {
      std::error_code ec;
      std::filesystem::recursive_directory_iterator it(
          folder, std::filesystem::directory_options::skip_permission_denied, ec);
      if (ec) continue;
      int seen = 0;
      for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec || ++seen > kMaxFolderEntries) break;
        const std::string name = it->path().filename().string();
        if (!same_name(name, file_name)) continue;
        std::error_code type_ec;
        if (std::filesystem::is_regular_file(it->path(), type_ec)) return it->path();
      }
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> load_tray_font(const std::vector<std::filesystem::path>& folders) noexcept {
  try {
    for (const std::string_view name : TRAY_FONT_FILES) {
      const auto path = find_font_file(folders, name);
      if (!path) continue;
      auto bytes = read_file(*path);
      if (!bytes || !measure_tray_text(*bytes)) continue;  // cannot be loaded: the next one
      return bytes;
    }
  } catch (...) {
  }
  return std::nullopt;
}

RgbImage draw_tray_icon(const std::vector<std::uint8_t>* font_bytes) noexcept {
  try {
    if (font_bytes == nullptr) throw std::runtime_error("no font");
    RgbImage image(TRAY_ICON_SIZE, TRAY_ICON_SIZE, TRAY_BACKGROUND.r, TRAY_BACKGROUND.g, TRAY_BACKGROUND.b);
    const auto layout = lay_out(*font_bytes, TRAY_ICON_TEXT, TRAY_FONT_SIZE);
    if (!layout) throw std::runtime_error("font cannot be read");
    const TextOrigin o = tray_text_origin(layout->box);
    for (const int offset : {3, 2, 1}) {
      paint(image, *layout, o.x - offset, o.y, TRAY_GLOW);
      paint(image, *layout, o.x + offset, o.y, TRAY_GLOW);
      paint(image, *layout, o.x, o.y - offset, TRAY_GLOW);
      paint(image, *layout, o.x, o.y + offset, TRAY_GLOW);
    }
    paint(image, *layout, o.x, o.y, TRAY_TEXT);
    return image;
  } catch (...) {
    return RgbImage(TRAY_ICON_SIZE, TRAY_ICON_SIZE, TRAY_TEXT.r, TRAY_TEXT.g, TRAY_TEXT.b);
  }
}

RgbImage create_tray_icon() noexcept {
  try {
    const auto font = load_tray_font(platform::font_folders());
    return draw_tray_icon(font ? &*font : nullptr);
  } catch (...) {
    return RgbImage(TRAY_ICON_SIZE, TRAY_ICON_SIZE, TRAY_TEXT.r, TRAY_TEXT.g, TRAY_TEXT.b);
  }
}

}  // namespace zs::desktop
