#include "readers/presentmon_csv.hpp"

#include "platform/console_text.hpp"
#include "readers/game_name.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>
#include <system_error>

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
struct ByLength {
  std::array<std::uint8_t, LONGEST_EXCLUDED + 2> first{};  // names of length n: [first[n], first[n+1])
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

// "-12.3456": an optional '-', digits, an optional fraction, at most 15 digits in all. Digits
// and the power of ten are then exact doubles, so one division rounds exactly as from_chars
// does; other forms are left to from_chars.
std::optional<double> parse_short_decimal(std::string_view text) {
  constexpr double POWERS[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                               1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) ++i;
  std::uint64_t digits = 0;
  std::size_t count = 0;
  std::size_t fraction = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      ++count;
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (count == 0 || count > 15) return std::nullopt;
  const double value = static_cast<double>(digits) / POWERS[fraction];
  return negative ? -value : value;
}

}  // namespace

bool is_excluded_application(std::string_view application) {
  unsigned char high = 0;
  for (const char c : application) high |= static_cast<unsigned char>(c);
  if (high >= 0x80) {
    // Rare: full Unicode lower-casing can turn a non-ASCII letter into an ASCII one (the
    // Kelvin sign becomes k), so such names take the exact path.
    return in_blacklist(unicode_lower(replace_invalid_utf8(platform::console_text_to_utf8(application))));
  }
  // ASCII lower-casing keeps the length, so most names are decided by their length alone.
  const ByLength& t = blacklist_by_length();
  const std::size_t n = application.size();
  if (n > LONGEST_EXCLUDED || t.first[n] == t.first[n + 1]) return false;
  std::array<char, LONGEST_EXCLUDED> lowered;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = application[i];
    lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  return in_blacklist(std::string_view(lowered.data(), n));
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  text = trim(text);
  if (!drop_plus(text) || text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_real_number(std::string_view text) {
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

void FrameRateTable::add_sample(std::int64_t process_id, std::string_view application,
                                double frame_time, double now) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.process_id == process_id; });
  if (it == entries_.end()) {
    Entry& e = entries_.emplace_back();
    e.process_id = process_id;
    // Names never change afterwards, so the text is converted once, here.
    e.name = replace_invalid_utf8(platform::console_text_to_utf8(application));
    e.samples[0] = frame_time;
    e.sorted[0] = frame_time;
    e.count = 1;
    e.next = 1;
    e.fps = fps_from_frame_time(frame_time);
    e.time = now;
    return;
  }
  Entry& e = *it;
  // `sorted` holds the window's values in ascending order: the oldest value leaves it and the
  // new one goes in at its place, which gives the order a fresh sort of the window would.
  // One pass over the old order: the oldest value (once the window is full) leaves it, the new
  // one goes in before the first greater value. The same order a fresh sort would give.
  const bool full = e.count == WINDOW;
  const double oldest = e.samples[e.next];
  std::array<double, WINDOW> merged;
  std::size_t out = 0;
  bool removed = !full;
  bool inserted = false;
  for (std::size_t i = 0; i < e.count; ++i) {
    const double v = e.sorted[i];
    if (!removed && v == oldest) {
      removed = true;
      continue;
    }
    if (!inserted && frame_time < v) {
      merged[out++] = frame_time;
      inserted = true;
    }
    merged[out++] = v;
  }
  if (!inserted) merged[out++] = frame_time;
  e.sorted = merged;
  e.count = out;
  e.samples[e.next] = frame_time;
  e.next = (e.next + 1) % WINDOW;
  // For an even count the upper of the two middle values.
  e.fps = fps_from_frame_time(e.sorted[e.count / 2]);
  e.time = now;
}

std::vector<ProcessRecord> FrameRateTable::take_fresh(double now, double timeout_seconds) {
  std::vector<ProcessRecord> records;
  std::lock_guard lock(mutex_);
  records.reserve(entries_.size());
  auto kept = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(now - it->time <= timeout_seconds)) continue;
    records.push_back(ProcessRecord{it->process_id, it->name, it->fps,
                                    static_cast<std::int64_t>(it->time * 1000.0), 1});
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
  have_header_ = true;
  header_.clear();
  header_.shrink_to_fit();
}

bool PresentMonCsv::read_plain_line(const char* first, const char* last, double now,
                                    const std::atomic<bool>* keep_going) {
  if (keep_going != nullptr && !keep_going->load(std::memory_order_acquire)) return false;
  std::array<std::string_view, SLOT_COUNT> values{};
  std::size_t fields = 0;
  const char* field = first;
  // Only up to the last column in use; the rest of the line is not looked at. One field ends
  // at `stop` (a comma or the line's end); false once the last used column has been seen.
  const auto field_ends = [&](const char* stop) {
    const int slot = slot_of_column_[fields];
    if (slot >= 0) values[static_cast<std::size_t>(slot)] = std::string_view(field, static_cast<std::size_t>(stop - field));
    field = stop + 1;
    return ++fields < fields_needed_;
  };
  const char* at = first;
  bool more = fields_needed_ > 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time; every comma in a word is flagged exactly (no carries between
    // bytes), so the fields of a word are split without loading it again.
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t COMMAS = 0x0101010101010101ULL * static_cast<unsigned char>(',');
    while (more && last - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t x = word ^ COMMAS;
      std::uint64_t commas = ~(((x & LOW7) + LOW7) | x | LOW7);
      while (more && commas != 0) {
        more = field_ends(at + std::countr_zero(commas) / 8);
        commas &= commas - 1;
      }
      at += 8;
    }
  }
  for (; more && at < last; ++at) {
    if (*at == ',') more = field_ends(at);
  }
  if (more) field_ends(last);  // the line's last field
  for (const auto v : values) {
    if (v.size() > MAX_FIELD) return true;
  }
  if (fields >= fields_needed_) fold_row(values, now);
  return true;
}

void PresentMonCsv::fold_row(const std::array<std::string_view, 4>& values, double now) {
  // Without ProcessID every id is 0 and without Application every name is empty: no row counts.
  if (column_of_slot_[PROCESS_ID] < 0 || column_of_slot_[APPLICATION] < 0) return;
  const std::string_view application = values[APPLICATION];
  // The exclusion test first: many rows come from the compositor and browsers.
  if (application.empty() || is_excluded_application(application)) return;
  const auto process_id = parse_whole_number(values[PROCESS_ID]);
  if (!process_id || *process_id == 0) return;
  double display = 0;
  double presents = 0;
  if (column_of_slot_[DISPLAY_CHANGE] >= 0) {
    const auto v = parse_real_number(values[DISPLAY_CHANGE]);
    if (!v) return;
    display = *v;
  }
  if (column_of_slot_[PRESENTS] >= 0) {
    const auto v = parse_real_number(values[PRESENTS]);
    if (!v) return;
    presents = *v;
  }
  const double frame_time = display > 0 ? display : presents;
  if (!(frame_time > 0)) return;
  table_.add_sample(*process_id, application, frame_time, now);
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
          // A whole line without quotes in this chunk: read it in one go.
          const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
          if (nl != nullptr) {
            const char* last = nl[-1] == '\r' ? nl - 1 : nl;  // nl > p: p is no line end
            const auto length = static_cast<std::size_t>(last - p);
            if ((!chunk_has_quote || std::memchr(p, '"', length) == nullptr) &&
                std::memchr(p, '\r', length) == nullptr) {
              if (!read_plain_line(p, last, now, keep_going)) return false;
              p = nl + 1;
              continue;
            }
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
