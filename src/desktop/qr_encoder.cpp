#include "desktop/qr_encoder.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace zs::desktop {
namespace {

constexpr int level_index(QrEcc ecc) { return static_cast<int>(ecc); }

// Per level (LOW, MEDIUM, QUARTILE, HIGH) and version (index 0 unused): the error-correction
// codewords of each block, and the number of blocks.
constexpr std::array<std::array<std::int8_t, 41>, 4> ECC_CODEWORDS_PER_BLOCK = {{
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
}};
constexpr std::array<std::array<std::int8_t, 41>, 4> ECC_BLOCKS = {{
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
}};

// The two bits of each level in the format information.
constexpr std::array<int, 4> FORMAT_LEVEL_BITS = {1, 0, 3, 2};

constexpr std::string_view ALPHANUMERIC_CHARSET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

constexpr const char* level_name(QrEcc ecc) {
  switch (ecc) {
    case QrEcc::LOW: return "LOW";
    case QrEcc::MEDIUM: return "MEDIUM";
    case QrEcc::QUARTILE: return "QUARTILE";
    case QrEcc::HIGH: return "HIGH";
  }
  return "?";
}

constexpr const char* mode_name(QrMode mode) {
  switch (mode) {
    case QrMode::NUMERIC: return "numeric";
    case QrMode::ALPHANUMERIC: return "alphanumeric";
    case QrMode::BYTE: return "byte";
  }
  return "?";
}

// ---- GF(256) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1 ----------------------------

struct GaloisTables {
  std::array<std::uint8_t, 255> exp{};
  std::array<std::uint8_t, 256> log{};
};

constexpr GaloisTables make_galois_tables() {
  GaloisTables t;
  int x = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x);
    t.log[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(i);
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return t;
}

constexpr GaloisTables GF = make_galois_tables();

std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return GF.exp[(static_cast<unsigned>(GF.log[a]) + GF.log[b]) % 255U];
}

// The generator polynomial (x - a^0)(x - a^1)...(x - a^(degree-1)) without its leading 1,
// coefficients from the highest power down.
std::vector<std::uint8_t> rs_generator(int degree) {
  std::vector<std::uint8_t> poly{1};
  for (int i = 0; i < degree; ++i) {
    const std::uint8_t root = GF.exp[static_cast<std::size_t>(i)];
    std::vector<std::uint8_t> next(poly.size() + 1, 0);
    for (std::size_t j = 0; j < poly.size(); ++j) {
      next[j] ^= poly[j];
      next[j + 1] ^= gf_multiply(poly[j], root);
    }
    poly = std::move(next);
  }
  poly.erase(poly.begin());
  return poly;
}

// The remainder of data(x) * x^degree divided by the generator: the block's ECC codewords.
std::vector<std::uint8_t> rs_remainder(const std::uint8_t* data, std::size_t length,
                                       const std::vector<std::uint8_t>& generator) {
  std::vector<std::uint8_t> rem(generator.size(), 0);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t factor = data[i] ^ rem.front();
    std::rotate(rem.begin(), rem.begin() + 1, rem.end());
    rem.back() = 0;
    for (std::size_t j = 0; j < rem.size(); ++j) rem[j] ^= gf_multiply(generator[j], factor);
  }
  return rem;
}

// ---- the module grid --------------------------------------------------------------------------

class Grid {
 public:
  explicit Grid(int version)
      : size_(17 + 4 * version), dark_(cells(), 0), function_(cells(), 0) {}

  int size() const { return size_; }
  bool dark(int x, int y) const { return dark_[index(x, y)] != 0; }
  bool function(int x, int y) const { return function_[index(x, y)] != 0; }
  void set(int x, int y, bool dark) { dark_[index(x, y)] = dark ? 1 : 0; }
  void set_function(int x, int y, bool dark) {
    set(x, y, dark);
    function_[index(x, y)] = 1;
  }
  void flip(int x, int y) { dark_[index(x, y)] ^= 1; }
  std::vector<std::uint8_t> take_modules() { return std::move(dark_); }

 private:
  std::size_t cells() const { return static_cast<std::size_t>(size_) * static_cast<std::size_t>(size_); }
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(size_) + static_cast<std::size_t>(x);
  }
  int size_;
  std::vector<std::uint8_t> dark_;
  std::vector<std::uint8_t> function_;
};

bool bit_of(long value, int i) { return ((value >> i) & 1) != 0; }

// Format information: the level's bits and the mask, a BCH(15,5) code, XOR 101010000010010.
int format_bits(QrEcc ecc, int mask) {
  const int data = (FORMAT_LEVEL_BITS[static_cast<std::size_t>(level_index(ecc))] << 3) | mask;
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  return ((data << 10) | rem) ^ 0x5412;
}

// Both copies of the format information, and the dark module beside the lower-left finder.
void draw_format(Grid& g, QrEcc ecc, int mask) {
  const int bits = format_bits(ecc, mask);
  const int n = g.size();
  // Around the upper-left finder: bits 0-7 down column 8 (skipping the timing row), bits 8-14
  // leftwards along row 8 (skipping the timing column).
  for (int i = 0; i <= 5; ++i) g.set_function(8, i, bit_of(bits, i));
  g.set_function(8, 7, bit_of(bits, 6));
  g.set_function(8, 8, bit_of(bits, 7));
  g.set_function(7, 8, bit_of(bits, 8));
  for (int i = 9; i < 15; ++i) g.set_function(14 - i, 8, bit_of(bits, i));
  // Beside the upper-right finder (bits 0-7, along row 8) and below the lower-left one
  // (bits 8-14, down column 8).
  for (int i = 0; i < 8; ++i) g.set_function(n - 1 - i, 8, bit_of(bits, i));
  for (int i = 8; i < 15; ++i) g.set_function(8, n - 15 + i, bit_of(bits, i));
  g.set_function(8, n - 8, true);
}

// Version information (versions 7 and up): six bits and a BCH(18,6) code, in two 6 x 3 blocks.
void draw_version(Grid& g, int version) {
  if (version < 7) return;
  int rem = version;
  for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
  const long bits = (static_cast<long>(version) << 12) | rem;
  const int n = g.size();
  for (int i = 0; i < 18; ++i) {
    const bool dark = bit_of(bits, i);
    const int a = n - 11 + i % 3;
    const int b = i / 3;
    g.set_function(a, b, dark);  // left of the upper-right finder
    g.set_function(b, a, dark);  // above the lower-left finder
  }
}

void draw_finder(Grid& g, int cx, int cy) {
  const int n = g.size();
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const int x = cx + dx;
      const int y = cy + dy;
      if (x < 0 || y < 0 || x >= n || y >= n) continue;
      const int ring = std::max(std::abs(dx), std::abs(dy));  // 4 is the light separator
      g.set_function(x, y, ring != 2 && ring != 4);
    }
  }
}

void draw_alignment(Grid& g, int cx, int cy) {
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) g.set_function(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
  }
}

// Every function pattern, with the format areas reserved (drawn for mask 0 until the real
// mask is known).
void draw_function_patterns(Grid& g, int version) {
  const int n = g.size();
  for (int i = 0; i < n; ++i) {
    g.set_function(6, i, i % 2 == 0);
    g.set_function(i, 6, i % 2 == 0);
  }
  draw_finder(g, 3, 3);
  draw_finder(g, n - 4, 3);
  draw_finder(g, 3, n - 4);
  const std::vector<int> centres = qr_alignment_positions(version);
  const std::size_t count = centres.size();
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < count; ++j) {
      const bool on_a_finder = (i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0);
      if (!on_a_finder) draw_alignment(g, centres[i], centres[j]);
    }
  }
  draw_format(g, QrEcc::MEDIUM, 0);
  draw_version(g, version);
}

// Modules left for data and ECC codewords (remainder bits included), per version.
const std::array<int, 41>& raw_data_modules() {
  static const std::array<int, 41> table = [] {
    std::array<int, 41> t{};
    for (int v = QR_MIN_VERSION; v <= QR_MAX_VERSION; ++v) {
      Grid g(v);
      draw_function_patterns(g, v);
      int free = 0;
      for (int y = 0; y < g.size(); ++y) {
        for (int x = 0; x < g.size(); ++x) free += g.function(x, y) ? 0 : 1;
      }
      t[static_cast<std::size_t>(v)] = free;
    }
    return t;
  }();
  return table;
}

int raw_codewords(int version) { return raw_data_modules()[static_cast<std::size_t>(version)] / 8; }

// The data codewords in the standard's placement: two-module columns from the right edge,
// upwards and downwards in turn, column 6 (the vertical timing pattern) skipped.
void place_codewords(Grid& g, const std::vector<std::uint8_t>& codewords) {
  const int n = g.size();
  const std::size_t total_bits = codewords.size() * 8;
  std::size_t i = 0;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    const bool upward = ((right + 1) & 2) == 0;
    for (int step = 0; step < n; ++step) {
      const int y = upward ? n - 1 - step : step;
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        if (g.function(x, y)) continue;
        if (i < total_bits) {
          g.set(x, y, ((codewords[i >> 3] >> (7 - (i & 7))) & 1) != 0);
          ++i;
        }
        // Remainder bits stay light.
      }
    }
  }
}

bool mask_condition(int mask, int x, int y) {
  switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    case 7: return ((x + y) % 2 + x * y % 3) % 2 == 0;
  }
  return false;
}

// XOR of the mask over the data modules; applying it twice undoes it.
void apply_mask(Grid& g, int mask) {
  const int n = g.size();
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (!g.function(x, y) && mask_condition(mask, x, y)) g.flip(x, y);
    }
  }
}

constexpr long PENALTY_N1 = 3;
constexpr long PENALTY_N2 = 3;
constexpr long PENALTY_N3 = 40;
constexpr long PENALTY_N4 = 10;

// The penalty score of a finished symbol (format information drawn):
// N1 for every run of five or more modules of one colour in a row or column (3, plus 1 for
// each module beyond five); N2 for every 2 x 2 block of one colour; N3 for every
// dark-light-dark-dark-dark-light-dark pattern (1:1:3:1:1 at any module width) with a light
// area four times as wide on one side, once for each side that has it (the area outside the
// symbol counts as light); N4 for each full 5 % by which the dark share departs from 50 %.
long penalty_score(const Grid& g) {
  const int n = g.size();
  long score = 0;
  std::vector<int> runs;  // alternating light/dark run lengths; first and last light
  runs.reserve(static_cast<std::size_t>(n) + 2);
  for (int pass = 0; pass < 2; ++pass) {
    for (int line = 0; line < n; ++line) {
      runs.assign(1, n);  // the light area before the symbol
      bool colour = false;
      int run = 0;
      for (int k = 0; k < n; ++k) {
        const bool dark = pass == 0 ? g.dark(k, line) : g.dark(line, k);
        if (k > 0 && dark == colour) {
          ++run;
        } else {
          run = 1;
        }
        if (run == 5) score += PENALTY_N1;
        if (run > 5) score += 1;
        if (dark == colour) {
          ++runs.back();
        } else {
          runs.push_back(1);
          colour = dark;
        }
      }
      if (colour) {
        runs.push_back(n);
      } else {
        runs.back() += n;  // the light area after the symbol
      }
      // Dark runs sit at the odd indexes.
      for (std::size_t d = 1; d + 5 < runs.size(); d += 2) {
        const int u = runs[d];
        if (runs[d + 1] != u || runs[d + 2] != 3 * u || runs[d + 3] != u || runs[d + 4] != u) continue;
        const int before = runs[d - 1];
        const int after = runs[d + 5];
        if (before >= 4 * u && after >= u) score += PENALTY_N3;
        if (after >= 4 * u && before >= u) score += PENALTY_N3;
      }
    }
  }
  for (int y = 0; y + 1 < n; ++y) {
    for (int x = 0; x + 1 < n; ++x) {
      const bool c = g.dark(x, y);
      if (c == g.dark(x + 1, y) && c == g.dark(x, y + 1) && c == g.dark(x + 1, y + 1)) score += PENALTY_N2;
    }
  }
  long dark = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) dark += g.dark(x, y) ? 1 : 0;
  }
  const long total = static_cast<long>(n) * n;
  // The smallest k with |dark/total - 1/2| <= (k + 1) * 5 %.
  const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
  score += k * PENALTY_N4;
  return score;
}

// ---- segment bits ----------------------------------------------------------------------------

int count_field_bits(QrMode mode, int version) {
  const int band = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  switch (mode) {
    case QrMode::NUMERIC: return std::array{10, 12, 14}[static_cast<std::size_t>(band)];
    case QrMode::ALPHANUMERIC: return std::array{9, 11, 13}[static_cast<std::size_t>(band)];
    case QrMode::BYTE: return std::array{8, 16, 16}[static_cast<std::size_t>(band)];
  }
  return 0;
}

int mode_indicator(QrMode mode) {
  switch (mode) {
    case QrMode::NUMERIC: return 0x1;
    case QrMode::ALPHANUMERIC: return 0x2;
    case QrMode::BYTE: return 0x4;
  }
  return 0;
}

std::size_t payload_bits(QrMode mode, std::size_t chars) {
  switch (mode) {
    case QrMode::NUMERIC: return chars / 3 * 10 + std::array<std::size_t, 3>{0, 4, 7}[chars % 3];
    case QrMode::ALPHANUMERIC: return chars / 2 * 11 + chars % 2 * 6;
    case QrMode::BYTE: return chars * 8;
  }
  return 0;
}

// The ECI designator of UTF-8, and the bits of an ECI header carrying it (mode 0111, then the
// designator in one byte).
constexpr unsigned ECI_UTF8 = 26;
constexpr std::size_t ECI_HEADER_BITS = 12;

// Bits of the segments of `text` (none for an empty text) in `version`, or no value when its
// length does not fit the count field.
std::optional<std::size_t> segment_bits(QrMode mode, std::string_view text, int version) {
  if (text.empty()) return 0;
  const int count_bits = count_field_bits(mode, version);
  if (text.size() >= (std::size_t{1} << count_bits)) return std::nullopt;
  const std::size_t eci = qr_uses_utf8_eci(text) ? ECI_HEADER_BITS : 0;
  return eci + 4 + static_cast<std::size_t>(count_bits) + payload_bits(mode, text.size());
}

class BitWriter {
 public:
  void put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back(static_cast<std::uint8_t>((value >> i) & 1U));
  }
  std::size_t size() const { return bits_.size(); }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(bits_.size() / 8, 0);
    for (std::size_t i = 0; i < out.size() * 8; ++i) out[i >> 3] |= static_cast<std::uint8_t>(bits_[i] << (7 - (i & 7)));
    return out;
  }

 private:
  std::vector<std::uint8_t> bits_;
};

void write_segment(BitWriter& w, QrMode mode, std::string_view text, int version) {
  if (text.empty()) return;
  if (qr_uses_utf8_eci(text)) {
    w.put(0x7, 4);
    w.put(ECI_UTF8, 8);
  }
  w.put(static_cast<unsigned>(mode_indicator(mode)), 4);
  w.put(static_cast<unsigned>(text.size()), count_field_bits(mode, version));
  switch (mode) {
    case QrMode::NUMERIC:
      for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t len = std::min<std::size_t>(3, text.size() - i);
        unsigned value = 0;
        for (std::size_t j = 0; j < len; ++j) value = value * 10 + static_cast<unsigned>(text[i + j] - '0');
        w.put(value, static_cast<int>(len * 3 + 1));
      }
      break;
    case QrMode::ALPHANUMERIC:
      for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto a = static_cast<unsigned>(ALPHANUMERIC_CHARSET.find(text[i]));
        if (i + 1 < text.size()) {
          w.put(a * 45 + static_cast<unsigned>(ALPHANUMERIC_CHARSET.find(text[i + 1])), 11);
        } else {
          w.put(a, 6);
        }
      }
      break;
    case QrMode::BYTE:
      for (const char c : text) w.put(static_cast<unsigned char>(c), 8);
      break;
  }
}

// The final codeword sequence: data split into blocks (the short ones first), each with its
// ECC codewords, interleaved column by column: all data codewords, then all ECC codewords.
std::vector<std::uint8_t> add_ecc_and_interleave(const std::vector<std::uint8_t>& data, int version, QrEcc ecc) {
  const auto level = static_cast<std::size_t>(level_index(ecc));
  const auto v = static_cast<std::size_t>(version);
  const int blocks = ECC_BLOCKS[level][v];
  const int ecc_len = ECC_CODEWORDS_PER_BLOCK[level][v];
  const int raw = raw_codewords(version);
  const int short_blocks = blocks - raw % blocks;
  const int short_data = raw / blocks - ecc_len;
  const std::vector<std::uint8_t> generator = rs_generator(ecc_len);

  std::vector<std::vector<std::uint8_t>> data_blocks;
  std::vector<std::vector<std::uint8_t>> ecc_blocks;
  std::size_t offset = 0;
  for (int b = 0; b < blocks; ++b) {
    const auto len = static_cast<std::size_t>(short_data + (b < short_blocks ? 0 : 1));
    data_blocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(offset),
                             data.begin() + static_cast<std::ptrdiff_t>(offset + len));
    ecc_blocks.push_back(rs_remainder(data.data() + offset, len, generator));
    offset += len;
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(raw));
  for (std::size_t i = 0; i <= static_cast<std::size_t>(short_data); ++i) {
    for (const auto& block : data_blocks) {
      if (i < block.size()) out.push_back(block[i]);
    }
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(ecc_len); ++i) {
    for (const auto& block : ecc_blocks) out.push_back(block[i]);
  }
  return out;
}

// Data codewords: the segment, a terminator of up to four zero bits, zero bits to the byte
// boundary, then the pad bytes 11101100 and 00010001 in turn. The segment must fit.
std::vector<std::uint8_t> data_codewords(QrMode mode, std::string_view text, int version, QrEcc ecc) {
  const std::size_t capacity_bits = static_cast<std::size_t>(qr_data_codewords(version, ecc)) * 8;
  BitWriter w;
  write_segment(w, mode, text, version);
  w.put(0, static_cast<int>(std::min<std::size_t>(4, capacity_bits - w.size())));
  w.put(0, static_cast<int>((8 - w.size() % 8) % 8));
  for (unsigned pad = 0xEC; w.size() < capacity_bits; pad ^= 0xEC ^ 0x11) w.put(pad, 8);
  return w.bytes();
}

std::size_t capacity(int version, QrEcc ecc, QrMode mode, std::size_t header_bits);

void check_version(int version) {
  if (version < QR_MIN_VERSION || version > QR_MAX_VERSION) {
    throw std::invalid_argument("QR code: version " + std::to_string(version) + " is not between 1 and 40");
  }
}

}  // namespace

std::vector<int> qr_alignment_positions(int version) {
  check_version(version);
  if (version == 1) return {};
  const int count = version / 7 + 2;
  const int size = 17 + 4 * version;
  // Even spacing from the last centre back towards the first, which is always 6.
  const int step = (version * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
  std::vector<int> out(static_cast<std::size_t>(count));
  out[0] = 6;
  for (int i = count - 1, pos = size - 7; i >= 1; --i, pos -= step) out[static_cast<std::size_t>(i)] = pos;
  return out;
}

int qr_data_codewords(int version, QrEcc ecc) {
  check_version(version);
  const auto level = static_cast<std::size_t>(level_index(ecc));
  const auto v = static_cast<std::size_t>(version);
  return raw_codewords(version) - ECC_BLOCKS[level][v] * ECC_CODEWORDS_PER_BLOCK[level][v];
}

std::size_t qr_capacity(int version, QrEcc ecc, QrMode mode) { return capacity(version, ecc, mode, 0); }

namespace {

std::size_t capacity(int version, QrEcc ecc, QrMode mode, std::size_t header_bits) {
  const int count_bits = count_field_bits(mode, version);
  const long room = static_cast<long>(qr_data_codewords(version, ecc)) * 8 - 4 - count_bits -
                    static_cast<long>(header_bits);
  if (room <= 0) return 0;
  const auto bits = static_cast<std::size_t>(room);
  std::size_t chars = 0;
  switch (mode) {
    case QrMode::NUMERIC: chars = bits / 10 * 3 + (bits % 10 >= 7 ? 2 : bits % 10 >= 4 ? 1 : 0); break;
    case QrMode::ALPHANUMERIC: chars = bits / 11 * 2 + (bits % 11 >= 6 ? 1 : 0); break;
    case QrMode::BYTE: chars = bits / 8; break;
  }
  return std::min(chars, (std::size_t{1} << count_bits) - 1);
}

}  // namespace

std::vector<std::uint8_t> qr_codewords(std::string_view text, int version, QrEcc ecc) {
  check_version(version);
  const QrMode mode = qr_mode_for(text);
  const auto bits = segment_bits(mode, text, version);
  if (!bits || *bits > static_cast<std::size_t>(qr_data_codewords(version, ecc)) * 8) {
    throw std::runtime_error("QR code: the text does not fit version " + std::to_string(version));
  }
  return add_ecc_and_interleave(data_codewords(mode, text, version, ecc), version, ecc);
}

bool qr_uses_utf8_eci(std::string_view text) {
  bool beyond_ascii = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    beyond_ascii = true;
    // Lead byte: the sequence's length, and the lowest value it may encode (no overlong forms).
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t lowest = 0;
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1FU, lowest = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0FU, lowest = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07U, lowest = 0x10000;
    else return false;
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3FU);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return beyond_ascii;
}

QrMode qr_mode_for(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return QrMode::NUMERIC;
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return ALPHANUMERIC_CHARSET.find(c) != std::string_view::npos; })) {
    return QrMode::ALPHANUMERIC;
  }
  return QrMode::BYTE;
}

QrCode qr_encode(std::string_view text, const QrOptions& options) {
  check_version(options.min_version);
  check_version(options.max_version);
  if (options.min_version > options.max_version) {
    throw std::invalid_argument("QR code: the lowest version is above the highest");
  }
  if (options.mask < -1 || options.mask > 7) {
    throw std::invalid_argument("QR code: mask " + std::to_string(options.mask) + " is not between 0 and 7");
  }
  if (level_index(options.ecc) < 0 || level_index(options.ecc) > 3) {
    throw std::invalid_argument("QR code: unknown error-correction level");
  }

  const QrMode mode = qr_mode_for(text);
  int version = options.min_version;
  std::size_t used_bits = 0;
  for (;; ++version) {
    if (version > options.max_version) {
      throw std::runtime_error("QR code: the text is too long (" + std::to_string(text.size()) + " bytes in " +
                               mode_name(mode) + " mode; at most " +
                               std::to_string(capacity(options.max_version, options.ecc, mode,
                                                       qr_uses_utf8_eci(text) ? ECI_HEADER_BITS : 0)) +
                               " fit a version " + std::to_string(options.max_version) + " code at level " +
                               level_name(options.ecc) + ")");
    }
    const auto bits = segment_bits(mode, text, version);
    if (bits && *bits <= static_cast<std::size_t>(qr_data_codewords(version, options.ecc)) * 8) {
      used_bits = *bits;
      break;
    }
  }
  QrEcc ecc = options.ecc;
  if (options.boost_ecc) {
    for (const QrEcc higher : {QrEcc::MEDIUM, QrEcc::QUARTILE, QrEcc::HIGH}) {
      if (used_bits <= static_cast<std::size_t>(qr_data_codewords(version, higher)) * 8) ecc = higher;
    }
  }

  Grid g(version);
  draw_function_patterns(g, version);
  place_codewords(g, add_ecc_and_interleave(data_codewords(mode, text, version, ecc), version, ecc));

  int mask = options.mask;
  if (mask < 0) {
    long best = -1;
    for (int m = 0; m < 8; ++m) {
      apply_mask(g, m);
      draw_format(g, ecc, m);
      const long score = penalty_score(g);
      if (best < 0 || score < best) {
        best = score;
        mask = m;
      }
      apply_mask(g, m);
    }
  }
  apply_mask(g, mask);
  draw_format(g, ecc, mask);

  QrCode code;
  code.version_ = version;
  code.size_ = g.size();
  code.ecc_ = ecc;
  code.mask_ = mask;
  code.modules_ = g.take_modules();
  return code;
}

}  // namespace zs::desktop
