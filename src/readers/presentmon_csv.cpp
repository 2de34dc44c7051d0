#include "readers/presentmon_csv.hpp"

#include "platform/console_text.hpp"
#include "readers/game_name.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>

namespace zs {

const std::array<std::string_view, 75> BLACKLIST = {
    "<unknown>", "antigravity", "antigravity.exe", "applicationframehost.exe",
    "armourycratesvc.exe", "brave", "brave.exe", "cef.exe", "chrome", "chrome.exe", "cmd.exe",
    "code.exe", "conhost.exe", "cursor.exe", "devenv.exe", "discord", "discord.exe", "dwm",
    "dwm.exe", "electron.exe", "epicgameslauncher.exe", "explorer", "explorer.exe", "firefox",
    "firefox.exe", "gamingservices.exe", "gamingservicesnet.exe", "icue.exe", "lightingsevice.exe",
    "lockapp.exe", "logioptionsplus_agent.exe", "msedge", "msedge.exe", "msedgewebview2",
    "msedgewebview2.exe", "msiafterburner.exe", "nvapp.exe", "nvcontainer.exe",
    "nvdisplay.container.exe", "nvidia app", "nvidia app.exe", "nvidia share.exe",
    "nvidia web helper.exe", "nvsphelper64.exe", "obs32.exe", "obs64", "obs64.exe",
    "powershell.exe", "presentmon.exe", "pycharm64.exe", "razer central.exe", "rtss.exe",
    "rtsshooks64.exe", "rzsynapse.exe", "searchapp.exe", "searchhost.exe",
    "shellexperiencehost.exe", "slack.exe", "spotify", "spotify.exe",
    "startmenuexperiencehost.exe", "steam", "steam.exe", "steamwebhelper.exe",
    "systemsettings.exe", "taskmgr.exe", "telegram.exe", "textinputhost.exe", "unknown",
    "whatsapp.exe", "widget.exe", "windows terminal.exe",
    "windowsinternal.composableshell.experiences.textinput.inputapp.exe", "wt.exe",
    "zelvaroserver.exe",
};

namespace {

// The longest name in BLACKLIST; a longer ASCII name cannot be in it.
constexpr std::size_t LONGEST_EXCLUDED = 66;
// A kept field (an Application name, a number) longer than this makes its row unusable; the
// bound keeps a runaway quoted field from growing without end.
constexpr std::size_t MAX_FIELD = 4096;
constexpr std::size_t MAX_HEADER_FIELD = 256;

// BLACKLIST grouped by length: a lookup compares only names of the same length, mostly none.
// For each length also the first letters that occur (as bits of c & 31), so that most names of
// a length in use are turned away without a comparison.
struct ByLength {
  std::array<std::uint8_t, LONGEST_EXCLUDED + 2> first{};  // names of length n: [first[n], first[n+1])
  std::array<std::uint32_t, LONGEST_EXCLUDED + 1> initials{};
  std::array<std::string_view, 75> names{};
};

const ByLength& blacklist_by_length() {
  static const ByLength table = [] {
    ByLength t;
    t.names = BLACKLIST;
    std::stable_sort(t.names.begin(), t.names.end(),
                     [](std::string_view a, std::string_view b) { return a.size() < b.size(); });
    std::size_t at = 0;
    for (std::size_t n = 0; n < t.first.size(); ++n) {
      while (at < t.names.size() && t.names[at].size() < n) ++at;
      t.first[n] = static_cast<std::uint8_t>(at);
    }
    for (const std::string_view name : t.names) {
      if (!name.empty()) t.initials[name.size()] |= 1U << (static_cast<unsigned char>(name[0]) & 31U);
    }
    return t;
  }();
  return table;
}

bool in_blacklist(std::string_view lowered) {
  if (lowered.size() > LONGEST_EXCLUDED) return false;
  const ByLength& t = blacklist_by_length();
  for (std::size_t i = t.first[lowered.size()]; i < t.first[lowered.size() + 1]; ++i) {
    if (t.names[i] == lowered) return true;
  }
  return false;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// `text` lower-cased (ASCII letters only) equals `lowered`, which has the same length.
bool equals_lowered(std::string_view text, std::string_view lowered) {
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (ascii_lower(text[i]) != lowered[i]) return false;
  }
  return true;
}

bool is_ascii(std::string_view text) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    bits |= word;
  }
  for (; i < text.size(); ++i) bits |= static_cast<unsigned char>(text[i]);
  return (bits & 0x8080808080808080ULL) == 0;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// from_chars takes a leading '-' but no '+'; a '+' in front of a sign is no number.
bool drop_plus(std::string_view& text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  }
  return true;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// "16.6234", "-0.5", ".5", "5.": digits with at most one point and an optional '-' in front.
// When all the digits, read as one whole number, come to at most 2^53 and at most 22 of them
// follow the point, that number and the power of ten are both exact doubles, so one division
// rounds exactly as from_chars does. Other forms are left to from_chars.
std::optional<double> parse_short_decimal(std::string_view text) {
  constexpr double POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t EXACT = std::uint64_t{1} << 53;
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const start = p;
  std::uint64_t digits = 0;  // wraps past 19 digits; such text is turned away below
  while (p != end && static_cast<unsigned char>(*p - '0') <= 9) {
    digits = digits * 10 + static_cast<unsigned char>(*p - '0');
    ++p;
  }
  std::size_t count = static_cast<std::size_t>(p - start);
  std::size_t fraction = 0;
  if (p != end && *p == '.') {
    const char* const point = ++p;
    while (p != end && static_cast<unsigned char>(*p - '0') <= 9) {
      digits = digits * 10 + static_cast<unsigned char>(*p - '0');
      ++p;
    }
    fraction = static_cast<std::size_t>(p - point);
    count += fraction;
  }
  if (p != end || count == 0 || count > 19 || fraction > 22 || digits > EXACT) return std::nullopt;
  const double value = static_cast<double>(digits) / POWERS[fraction];
  return negative ? -value : value;
}

}  // namespace

bool is_excluded_application(std::string_view application) {
  if (!is_ascii(application)) {
    // Rare: full Unicode lower-casing can turn a non-ASCII letter into an ASCII one (the
    // Kelvin sign becomes k), so such names take the exact path.
    return in_blacklist(unicode_lower(replace_invalid_utf8(platform::console_text_to_utf8(application))));
  }
  // ASCII lower-casing keeps the length and the first letter's low five bits, so most names are
  // decided by those alone.
  const ByLength& t = blacklist_by_length();
  const std::size_t n = application.size();
  if (n == 0 || n > LONGEST_EXCLUDED) return false;
  if ((t.initials[n] >> (static_cast<unsigned char>(application[0]) & 31U) & 1U) == 0) return false;
  for (std::size_t i = t.first[n]; i < t.first[n + 1]; ++i) {
    if (equals_lowered(application, t.names[i])) return true;
  }
  return false;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  // Up to 18 plain digits cannot overflow: the common case, without from_chars.
  if (!text.empty() && text.size() <= 18) {
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      const auto digit = static_cast<unsigned char>(text[i] - '0');
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (i == text.size()) return value;
  }
  text = trim(text);
  if (!drop_plus(text) || text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_real_number(std::string_view text) {
  // Plain text first: PresentMon writes "16.6234" without spaces or signs.
  if (const auto quick = parse_short_decimal(text)) return quick;
  text = trim(text);
  if (!drop_plus(text) || text.empty()) return std::nullopt;
  if (const auto quick = parse_short_decimal(text)) return quick;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      append_replacement(out);
      ++i;
      continue;
    }
    // The longest valid start of a sequence is replaced by one U+FFFD, as decoders do.
    std::size_t good = 1;
    while (good < length && i + good < text.size()) {
      const auto b = static_cast<unsigned char>(text[i + good]);
      const unsigned char lo = good == 1 ? low : 0x80;
      const unsigned char hi = good == 1 ? high : 0xBF;
      if (b < lo || b > hi) break;
      ++good;
    }
    if (good == length) {
      out.append(text.substr(i, length));
    } else {
      append_replacement(out);
    }
    i += good;
  }
  return out;
}

// ---- frame-rate table ----------------------------------------------------------------------

namespace {

// The integer part of 1000 / median; a median so small that the rate has no int is capped.
int fps_from_frame_time(double median_ms) {
  const double rate = 1000.0 / median_ms;
  if (!(rate < static_cast<double>(INT_MAX))) return INT_MAX;
  return static_cast<int>(rate);
}

}  // namespace

FrameRateTable::Entry* FrameRateTable::find(std::int64_t process_id) {
  if (last_found_ < entries_.size() && entries_[last_found_].process_id == process_id) {
    return &entries_[last_found_];
  }
  // Without an early exit: rows of different processes mostly alternate, and the search then
  // costs no mispredicted branch. Ids are unique in the table.
  std::size_t found = entries_.size();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    found = entries_[i].process_id == process_id ? i : found;
  }
  if (found == entries_.size()) return nullptr;
  last_found_ = found;
  return &entries_[found];
}

void FrameRateTable::add_sample(std::int64_t process_id, std::string_view application,
                                double frame_time, double now) {
  std::lock_guard lock(mutex_);
  if (Entry* found = find(process_id)) {
    Entry& e = *found;
    // Once the window is full, `next` is the oldest sample's place.
    e.samples[e.next] = frame_time;
    e.next = e.next + 1 == WINDOW ? 0 : e.next + 1;
    if (e.count < WINDOW) ++e.count;
    e.fps_stale = true;
    e.time = now;
    return;
  }
  Entry& e = entries_.emplace_back();
  last_found_ = entries_.size() - 1;
  e.process_id = process_id;
  // Names never change afterwards, so the text is converted once, here.
  e.name = replace_invalid_utf8(platform::console_text_to_utf8(application));
  e.samples[0] = frame_time;
  e.count = 1;
  e.next = 1;
  e.fps = fps_from_frame_time(frame_time);
  e.time = now;
}

std::vector<ProcessRecord> FrameRateTable::take_fresh(double now, double timeout_seconds) {
  std::vector<ProcessRecord> records;
  std::lock_guard lock(mutex_);
  records.reserve(entries_.size());
  auto kept = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(now - it->time <= timeout_seconds)) continue;
    if (it->fps_stale) {
      // The median of the window: for an even count the upper of the two middle values.
      std::array<double, WINDOW> window = it->samples;
      const auto middle = window.begin() + static_cast<std::ptrdiff_t>(it->count / 2);
      std::nth_element(window.begin(), middle, window.begin() + static_cast<std::ptrdiff_t>(it->count));
      it->fps = fps_from_frame_time(*middle);
      it->fps_stale = false;
    }
    ProcessRecord record;
    record.process_id = it->process_id;
    record.name = it->name;
    record.fps = it->fps;
    record.time = static_cast<std::int64_t>(it->time * 1000.0);
    record.total_frames = 1;
    records.push_back(std::move(record));
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  entries_.erase(kept, entries_.end());
  return records;
}

std::size_t FrameRateTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// ---- CSV -----------------------------------------------------------------------------------

PresentMonCsv::PresentMonCsv(FrameRateTable& table) : table_(table) {
  column_of_slot_.fill(-1);
  for (auto& v : value_) v.reserve(64);
}

namespace {

// Byte classes of the CSV reader: odd values end an unquoted field, values from 2 up end a
// run inside quotes.
constexpr std::uint8_t ORDINARY = 0, COMMA = 1, QUOTE = 2, LINE_END = 3;
constexpr std::array<std::uint8_t, 256> BYTE_CLASS = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(ORDINARY);
  t[static_cast<unsigned char>(',')] = COMMA;
  t[static_cast<unsigned char>('"')] = QUOTE;
  t[static_cast<unsigned char>('\n')] = LINE_END;
  t[static_cast<unsigned char>('\r')] = LINE_END;
  return t;
}();

std::uint8_t byte_class(char c) { return BYTE_CLASS[static_cast<unsigned char>(c)]; }

}  // namespace

inline void PresentMonCsv::append(const char* first, const char* last) {
  if (target_ == nullptr || first == last) return;
  const auto n = static_cast<std::size_t>(last - first);
  if (!have_header_) {
    // Column names are short; a longer one cannot be one of ours anyway.
    target_->append(first, std::min(n, MAX_HEADER_FIELD - std::min(target_->size(), MAX_HEADER_FIELD)));
  } else if (target_->size() + n > MAX_FIELD) {
    row_too_long_ = true;
  } else {
    target_->append(first, n);
  }
}

inline void PresentMonCsv::end_field() {
  ++field_index_;
  if (!have_header_) {
    target_ = &header_.emplace_back();
  } else {
    const int slot = field_index_ < slot_of_column_.size() ? slot_of_column_[field_index_] : -1;
    target_ = slot >= 0 ? &value_[static_cast<std::size_t>(slot)] : nullptr;
  }
}

bool PresentMonCsv::end_row(double now, const std::atomic<bool>* keep_going) {
  if (keep_going != nullptr && !keep_going->load(std::memory_order_acquire)) return false;
  if (!have_header_) {
    take_header();
  } else if (!row_too_long_ && field_index_ + 1 >= fields_needed_) {
    // field_index_ is the last field's position: a row of n fields ends with it at n - 1.
    fold_row({value_[0], value_[1], value_[2], value_[3]}, now);
  }
  // Ready for the next row's first field.
  field_index_ = 0;
  row_too_long_ = false;
  for (auto& v : value_) v.clear();
  const int slot = slot_of_column_.empty() ? -1 : slot_of_column_[0];
  target_ = slot >= 0 ? &value_[static_cast<std::size_t>(slot)] : nullptr;
  return true;
}

void PresentMonCsv::take_header() {
  constexpr std::array<std::string_view, SLOT_COUNT> NAMES = {
      "ProcessID", "Application", "msBetweenDisplayChange", "msBetweenPresents"};
  column_of_slot_.fill(-1);
  // A name given twice refers to its last column, as with a dictionary keyed by name.
  for (std::size_t column = 0; column < header_.size(); ++column) {
    for (std::size_t slot = 0; slot < NAMES.size(); ++slot) {
      if (header_[column] == NAMES[slot]) column_of_slot_[slot] = static_cast<int>(column);
    }
  }
  slot_of_column_.assign(header_.size(), -1);
  fields_needed_ = 0;
  for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
    const int column = column_of_slot_[slot];
    if (column < 0) continue;
    slot_of_column_[static_cast<std::size_t>(column)] = static_cast<int>(slot);
    fields_needed_ = std::max(fields_needed_, static_cast<std::size_t>(column) + 1);
  }
  // Columns after the last one used are never kept, so the list can end there.
  slot_of_column_.resize(fields_needed_);
  rows_can_count_ = column_of_slot_[PROCESS_ID] >= 0 && column_of_slot_[APPLICATION] >= 0;
  next_wanted_comma_.assign(fields_needed_, fields_needed_);
  for (std::size_t i = fields_needed_; i-- > 0;) {
    const bool wanted = slot_of_column_[i] >= 0 || (i + 1 < fields_needed_ && slot_of_column_[i + 1] >= 0);
    next_wanted_comma_[i] = wanted ? i : next_wanted_comma_[i + 1];
  }
  have_header_ = true;
  header_.clear();
  header_.shrink_to_fit();
}

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = ONES * 0x80;
constexpr std::uint64_t LOW7 = ONES * 0x7F;

// The high bit of every byte of `word` that equals `c`, and of no other (no carries between
// bytes).
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (ONES * c);
  return ~(((x & LOW7) + LOW7) | x | LOW7);
}

// The high bit of the bytes of `word` below 0x20 (line ends and other control bytes): exact up
// to the first of them; above it a borrow may flag more, which is never looked at.
constexpr std::uint64_t control_bytes(std::uint64_t word) { return (word - ONES * 0x20) & ~word & HIGHS; }

constexpr bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20; }

std::uint64_t load_word(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Eight ASCII digits, the first in the lowest byte: all digits?
constexpr bool eight_digits(std::uint64_t word) {
  return ((word & (ONES * 0xF0)) | (((word + ONES * 0x06) & (ONES * 0xF0)) >> 4)) == ONES * 0x33;
}

// Their value, the first being the most significant.
constexpr std::uint64_t eight_digits_value(std::uint64_t word) {
  word -= ONES * '0';
  word = word * 10 + (word >> 8);
  constexpr std::uint64_t MASK = 0x000000FF000000FFULL;
  return (((word & MASK) * (100 + (1000000ULL << 32))) + (((word >> 16) & MASK) * (1 + (10000ULL << 32)))) >> 32;
}

// The word that holds `text` (1 to 8 bytes, readable from its start for 8 bytes) in its top
// bytes, below them '0's: the text as eight digits with leading zeros, if it is digits.
std::uint64_t zero_padded(std::string_view text) {
  const std::uint64_t word = load_word(text.data());
  if (text.size() == 8) return word;
  return (word << (8 * (8 - text.size()))) | ((ONES * '0') >> (8 * text.size()));
}

// A ProcessID value of up to eight plain digits, read in one go; none for other text.
std::optional<std::int64_t> parse_pid_word(std::string_view text) {
  const std::uint64_t word = zero_padded(text);
  if (!eight_digits(word)) return std::nullopt;
  return static_cast<std::int64_t>(eight_digits_value(word));
}

constexpr double SMALL_POWERS[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};

// A frame-time value, read but perhaps not yet divided: most rows need only one of their two.
struct FrameTime {
  std::uint64_t digits = 0;  // word: the value is digits / 10^fraction
  std::size_t fraction = 0;
  double value = 0;  // otherwise
  bool word = false;

  bool positive() const { return word ? digits != 0 : value > 0; }
  // Digits below 10^8 and the power of ten are exact doubles, so one division rounds exactly
  // as from_chars does.
  double get() const { return word ? static_cast<double>(digits) / SMALL_POWERS[fraction] : value; }
};

// A frame time such as "16.6234": up to eight bytes of digits with at most one point in them.
// False for other text.
bool read_time_word(std::string_view text, FrameTime& out) {
  std::uint64_t word = zero_padded(text);
  std::size_t fraction = 0;
  if (const std::uint64_t points = bytes_equal(word, '.'); points != 0) {
    if ((points & (points - 1)) != 0 || text.size() == 1) return false;
    // Take the point out: the bytes below it move up by one, a '0' comes in at the bottom.
    const int at = std::countr_zero(points) / 8;
    const std::uint64_t below = (std::uint64_t{1} << (8 * at)) - 1;
    const std::uint64_t above = at == 7 ? 0 : ~std::uint64_t{0} << (8 * at + 8);
    word = ((word & below) << 8) | (word & above) | '0';
    fraction = static_cast<std::size_t>(7 - at);
  }
  if (!eight_digits(word)) return false;
  out.digits = eight_digits_value(word);
  out.fraction = fraction;
  out.word = true;
  return true;
}

// A field of a line in memory readable up to `limit`: can it be read as one word?
bool fits_word(std::string_view text, const char* limit) {
  return std::endian::native == std::endian::little && limit != nullptr && !text.empty() &&
         text.size() <= 8 && limit - text.data() >= 8;
}

}  // namespace

std::optional<std::int64_t> parse_whole_number(std::string_view text, const char* readable_end) {
  if (fits_word(text, readable_end)) {
    if (const auto quick = parse_pid_word(text)) return quick;
  }
  return parse_whole_number(text);
}

std::optional<double> parse_real_number(std::string_view text, const char* readable_end) {
  FrameTime time;
  if (fits_word(text, readable_end) && read_time_word(text, time)) return time.get();
  return parse_real_number(text);
}

template <bool MAY_QUOTE>
bool PresentMonCsv::read_plain_line(const char* first, const char* end, PlainLine& line) const {
  // The fields that matter have been split: only the line end is looked for, from `from` on.
  const auto rest_of_line = [&](const char* from) {
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
    if (lf == nullptr) return false;  // it goes on in the next chunk, or ends in a lone \r
    const auto n = static_cast<std::size_t>(lf - from);
    const auto* cr = static_cast<const char*>(std::memchr(from, '\r', n));
    if (cr != nullptr && cr + 1 != lf) return false;  // a lone \r ends the line earlier
    if (MAY_QUOTE && std::memchr(from, '"', n) != nullptr) return false;
    line.next = lf + 1;
    return true;
  };
  if (!rows_can_count_) return rest_of_line(first);
  const char* field = first;
  std::size_t fields = 0;
  // One field ends at `stop` (a comma or the line end); false once no later field matters.
  const auto field_ends = [&](const char* stop) {
    const int slot = slot_of_column_[fields];
    if (slot >= 0) {
      const std::string_view value(field, static_cast<std::size_t>(stop - field));
      if (value.size() > MAX_FIELD) return false;
      line.values[static_cast<std::size_t>(slot)] = value;
      // An excluded program's row ends here, before any of its numbers is looked at.
      if (slot == APPLICATION && (value.empty() || is_excluded_application(value))) return false;
    }
    field = stop + 1;
    if (++fields < fields_needed_) return true;
    line.fold = true;
    return false;
  };
  // The byte at `stop` is the line's first quote or control byte, before its last used field
  // has ended.
  const auto line_ends = [&](const char* stop) {
    if (*stop != '\n' && *stop != '\r') return false;
    field_ends(stop);  // the line's last field
    line.next = stop + 1;
    if (*stop == '\r') {
      if (line.next == end) {
        line.after_cr = true;
      } else if (*line.next == '\n') {
        ++line.next;
      }
    }
    return true;
  };
  const char* at = first;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the commas before the word's first stop byte end fields, a stop
    // byte ends the line (or hands it to the state machine).
    while (end - at >= 8) {
      const std::uint64_t word = load_word(at);
      std::uint64_t stops = control_bytes(word);
      if constexpr (MAY_QUOTE) stops |= bytes_equal(word, '"');
      std::uint64_t commas = bytes_equal(word, ',');
      if (stops != 0) commas &= (stops & (~stops + 1)) - 1;
      const auto count = static_cast<std::size_t>(((commas >> 7) * ONES) >> 56);  // one per byte
      if (next_wanted_comma_[fields] >= fields + count) {
        fields += count;  // none of these fields is used, nor is the one after them
      } else {
        for (; commas != 0; commas &= commas - 1) {
          if (!field_ends(at + std::countr_zero(commas) / 8)) return rest_of_line(field);
        }
      }
      if (stops != 0) return line_ends(at + std::countr_zero(stops) / 8);
      at += 8;
    }
  }
  for (; at < end; ++at) {
    const char c = *at;
    if (c == ',') {
      if (!field_ends(at)) return rest_of_line(field);
    } else if (is_control(c) || (MAY_QUOTE && c == '"')) {
      return line_ends(at);
    }
  }
  return false;  // the line goes on in the next chunk
}

void PresentMonCsv::fold_row(const std::array<std::string_view, 4>& values, double now) {
  // Without ProcessID every id is 0 and without Application every name is empty: no row counts.
  if (!rows_can_count_) return;
  const std::string_view application = values[APPLICATION];
  // The exclusion test first: many rows come from the compositor and browsers.
  if (application.empty() || is_excluded_application(application)) return;
  fold_numbers(values, nullptr, now);
}

void PresentMonCsv::fold_numbers(const std::array<std::string_view, 4>& values, const char* limit,
                                 double now) {
  const auto process_id = parse_whole_number(values[PROCESS_ID], limit);
  if (!process_id || *process_id == 0) return;
  // Both values must be numbers; only the one that gives the frame time is worked out.
  const auto read = [&](std::string_view text, FrameTime& out) {
    if (fits_word(text, limit) && read_time_word(text, out)) return true;
    const auto v = parse_real_number(text);
    if (v) out.value = *v;
    return v.has_value();
  };
  FrameTime display;
  FrameTime presents;
  if (column_of_slot_[DISPLAY_CHANGE] >= 0 && !read(values[DISPLAY_CHANGE], display)) return;
  if (column_of_slot_[PRESENTS] >= 0 && !read(values[PRESENTS], presents)) return;
  const double frame_time = display.positive() ? display.get() : presents.get();
  if (!(frame_time > 0)) return;
  table_.add_sample(*process_id, values[APPLICATION], frame_time, now);
}

bool PresentMonCsv::ingest(std::string_view chunk, double now, const std::atomic<bool>* keep_going) {
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  // PresentMon quotes nothing; one search spares every line its own.
  const bool chunk_has_quote = std::memchr(p, '"', chunk.size()) != nullptr;
  const auto line_end = [&](char c) {
    after_cr_ = c == '\r';
    state_ = State::start_record;
    return end_row(now, keep_going);
  };
  while (p < end) {
    const char c = *p;
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') {
        ++p;
        continue;
      }
    }
    switch (state_) {
      case State::start_record:
        if (byte_class(c) == LINE_END) {  // an empty line
          after_cr_ = c == '\r';
          ++p;
          continue;
        }
        if (have_header_) {
          // A whole plain line in this chunk: split in one pass, without the state machine.
          PlainLine line;
          if (chunk_has_quote ? read_plain_line<true>(p, end, line) : read_plain_line<false>(p, end, line)) {
            if (keep_going != nullptr && !keep_going->load(std::memory_order_acquire)) return false;
            if (line.fold) fold_numbers(line.values, end, now);
            after_cr_ = line.after_cr;
            p = line.next;
            continue;
          }
        } else if (header_.empty()) {
          target_ = &header_.emplace_back();
        }
        state_ = State::start_field;
        continue;
      case State::start_field:
        switch (byte_class(c)) {
          case QUOTE:
            state_ = State::in_quoted;
            ++p;
            break;
          case COMMA:
            end_field();
            ++p;
            break;
          case LINE_END:
            ++p;
            if (!line_end(c)) return false;
            break;
          default:
            state_ = State::in_field;
            break;
        }
        continue;
      case State::in_field: {
        const char* q = p;
        while (q < end && (byte_class(*q) & 1) == 0) ++q;
        append(p, q);
        p = q;
        if (p == end) break;
        const char stop = *p++;
        if (stop == ',') {
          end_field();
          state_ = State::start_field;
        } else if (!line_end(stop)) {
          return false;
        }
        continue;
      }
      case State::in_quoted: {
        const char* q = p;
        while (q < end && byte_class(*q) < QUOTE) ++q;
        append(p, q);
        p = q;
        if (p == end) break;
        const char stop = *p++;
        if (stop == '"') {
          state_ = State::quote_in_quoted;
        } else {
          // A line end inside quotes is part of the value, as one \n.
          const char newline = '\n';
          append(&newline, &newline + 1);
          after_cr_ = stop == '\r';
        }
        continue;
      }
      case State::quote_in_quoted:
        switch (byte_class(c)) {
          case QUOTE:  // "" stands for one quote
            append(p, p + 1);
            state_ = State::in_quoted;
            ++p;
            break;
          case COMMA:
            end_field();
            state_ = State::start_field;
            ++p;
            break;
          case LINE_END:
            ++p;
            if (!line_end(c)) return false;
            break;
          default:
            // Text after the closing quote belongs to the same value.
            state_ = State::in_field;
            break;
        }
        continue;
    }
  }
  return true;
}

bool PresentMonCsv::finish(double now, const std::atomic<bool>* keep_going) {
  if (state_ == State::start_record) return true;
  state_ = State::start_record;
  after_cr_ = false;
  return end_row(now, keep_going);
}

}  // namespace zs
