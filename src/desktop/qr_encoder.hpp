// A QR code encoder (model 2 symbols, versions 1 to 40, as ISO/IEC 18004 defines them).
//
// The whole text goes into one segment in the densest mode that covers every byte of it:
// numeric (digits only), alphanumeric (digits, capital letters and " $%*+-./:") or byte
// (anything). A byte-mode text that is valid UTF-8 and goes beyond ASCII is preceded by an ECI
// header naming UTF-8 (designator 26), so that readers do not take it for Latin-1 or Shift JIS;
// other bytes go in as they are. An empty text makes a symbol without any segment. The encoder takes the smallest version from
// `min_version` up that holds the segment at the asked error-correction level, then raises the
// level as far as that version still holds it (unless `boost_ecc` is off), and picks the mask
// with the lowest penalty score (unless a mask is forced). Reed–Solomon codes over GF(256),
// block interleaving, function patterns, format and version information follow the standard.
//
// Pure computation with no state between calls; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zs::desktop {

// Error-correction levels: about 7, 15, 25 and 30 % of the codewords can be restored.
enum class QrEcc { LOW, MEDIUM, QUARTILE, HIGH };

enum class QrMode { NUMERIC, ALPHANUMERIC, BYTE };

inline constexpr int QR_MIN_VERSION = 1;
inline constexpr int QR_MAX_VERSION = 40;

struct QrOptions {
  QrEcc ecc = QrEcc::MEDIUM;  // the lowest level accepted
  bool boost_ecc = true;      // a higher level when the chosen version still holds the data
  int min_version = QR_MIN_VERSION;
  int max_version = QR_MAX_VERSION;
  int mask = -1;  // 0 to 7 forces that mask; -1 takes the one with the lowest penalty
};

// One finished symbol: a square of size() x size() modules, without the quiet zone.
class QrCode {
 public:
  int version() const { return version_; }
  int size() const { return size_; }
  QrEcc ecc() const { return ecc_; }
  int mask() const { return mask_; }
  // x is the column, y the row, both from the top-left corner; true is a dark module.
  bool module(int x, int y) const {
    return modules_[static_cast<std::size_t>(y) * static_cast<std::size_t>(size_) + static_cast<std::size_t>(x)] != 0;
  }

 private:
  friend QrCode qr_encode(std::string_view text, const QrOptions& options);
  int version_ = 0;
  int size_ = 0;
  QrEcc ecc_ = QrEcc::MEDIUM;
  int mask_ = 0;
  std::vector<std::uint8_t> modules_;
};

// The symbol holding `text` (bytes, taken as they are). Throws std::runtime_error when the text
// does not fit a symbol of at most `max_version` at the asked level, std::invalid_argument for
// options out of their ranges.
QrCode qr_encode(std::string_view text, const QrOptions& options = {});

// The mode qr_encode uses for `text`.
QrMode qr_mode_for(std::string_view text);

// Whether qr_encode puts the UTF-8 ECI header before `text`: valid UTF-8 with at least one
// byte beyond ASCII.
bool qr_uses_utf8_eci(std::string_view text);

// Data codewords of a symbol (what is left for data after the error-correction codewords).
int qr_data_codewords(int version, QrEcc ecc);

// The most characters (bytes in byte mode) of one segment in `mode`, without ECI header, that
// fit a symbol.
std::size_t qr_capacity(int version, QrEcc ecc, QrMode mode);

// The codewords that qr_encode places for `text` in a symbol of `version` at `ecc`: data and
// error-correction codewords, interleaved. Throws std::runtime_error when the text does not fit.
std::vector<std::uint8_t> qr_codewords(std::string_view text, int version, QrEcc ecc);

// Centres of the alignment patterns along one axis (empty for version 1).
std::vector<int> qr_alignment_positions(int version);

}  // namespace zs::desktop
