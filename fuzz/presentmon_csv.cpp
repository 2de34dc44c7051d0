// PresentMon's CSV output as the reader thread ingests it. Input: one byte that chooses how the
// rest is cut into chunks, then the CSV text. Read whole and read in chunks, the text must give
// the same table; the listed names go through the game-name cleaning as the listing does, and
// the number parsers agree with and without the word-at-a-time reads.
#include "fuzz_support.hpp"

#include "readers/game_name.hpp"
#include "readers/presentmon_csv.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kNow = 1'700'000'000.0;

std::vector<zs::ProcessRecord> table_of(std::string_view csv, unsigned seed, bool chunked) {
  zs::FrameRateTable table;
  zs::PresentMonCsv reader(table);
  if (!chunked) {
    reader.ingest(csv, kNow);
  } else {
    // Chunk lengths 1 .. max_chunk from a small generator, so that every line end, quote and
    // field can fall on a chunk border.
    const std::size_t max_chunk = (seed & 0x3F) + 1;
    unsigned state = seed * 2654435761u + 1;
    std::size_t at = 0;
    while (at < csv.size()) {
      state = state * 1103515245u + 12345u;
      const std::size_t n = std::min<std::size_t>(csv.size() - at, 1 + (state >> 16) % max_chunk);
      reader.ingest(csv.substr(at, n), kNow);
      at += n;
    }
  }
  reader.finish(kNow);
  return table.take_fresh(kNow, 2.0);
}

bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (std::isnan(*a)) return std::isnan(*b);
  return *a == *b;
}

bool valid_utf8_fixed_point(std::string_view text) {
  const std::string once = zs::replace_invalid_utf8(text);
  return zs::replace_invalid_utf8(once) == once;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned seed = data[0];
  const std::string_view csv = zs::fuzz::as_text(data + 1, size - 1);

  const auto whole = table_of(csv, seed, false);
  const auto chunked = table_of(csv, seed, true);
  ZS_FUZZ_CHECK(whole.size() == chunked.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const auto& a = whole[i];
    const auto& b = chunked[i];
    ZS_FUZZ_CHECK(a.process_id == b.process_id && a.name == b.name && a.fps == b.fps && a.time == b.time &&
                  a.total_frames == b.total_frames);
    ZS_FUZZ_CHECK(a.fps >= 0);
    ZS_FUZZ_CHECK(valid_utf8_fixed_point(a.name));
    (void)zs::clean_game_name(a.name);
    (void)zs::unicode_lower(a.name);
    (void)zs::is_excluded_application(a.name);
  }

  // The first field of the text, read as a number both ways.
  const std::string_view field = csv.substr(0, std::min(csv.find_first_of(",\r\n"), std::size_t{64}));
  const char* end = csv.data() + csv.size();
  ZS_FUZZ_CHECK(zs::parse_whole_number(field) == zs::parse_whole_number(field, end));
  ZS_FUZZ_CHECK(same_number(zs::parse_real_number(field), zs::parse_real_number(field, end)));
  ZS_FUZZ_CHECK(valid_utf8_fixed_point(csv.substr(0, 256)));
  return 0;
}
