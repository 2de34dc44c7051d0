// PresentMon's CSV output (--output_stdout --v1_metrics) folded into per-process frame rates.
// Layout assumed: a header row naming the columns, then one row per presented frame; only
// ProcessID, Application, msBetweenDisplayChange and msBetweenPresents are read, by position
// from the header. Empty value: an empty table. Pure: bytes in, entries out, no OS access
// beyond the console-text conversion of a new entry's name.
#pragma once

#include "readers/process_record.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

// Programs whose frames never count, compared with the lower-cased Application value: the
// server itself, the overlays and monitors, the compositor, browsers, launchers, chat, music
// and streaming programs, editors, terminals, vendor tools and Windows shell processes.
// Sorted, so that a lookup is a binary search.
extern const std::array<std::string_view, 75> BLACKLIST;

// True when `application` lower-cased is in BLACKLIST. ASCII names are lower-cased in a small
// buffer without allocating; only a name with other characters takes the full Unicode path.
bool is_excluded_application(std::string_view application);

// ProcessID: decimal digits with an optional sign, white space around allowed.
std::optional<std::int64_t> parse_whole_number(std::string_view text);
// msBetween...: a decimal number with optional sign, fraction and exponent (also inf and nan),
// white space around allowed. "NA" and empty text are not numbers.
std::optional<double> parse_real_number(std::string_view text);
// The same numbers for text that lies in memory readable up to `readable_end` (a field of a
// line in its chunk): short ones are then read a word at a time.
std::optional<std::int64_t> parse_whole_number(std::string_view text, const char* readable_end);
std::optional<double> parse_real_number(std::string_view text, const char* readable_end);

// Valid UTF-8 unchanged; every invalid sequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// The frame-rate table: one entry per presenting process id, kept in creation order. Safe to
// use from the reader thread and the event-loop thread at once; each call holds the table's
// mutex for its whole update or walk.
class FrameRateTable {
 public:
  static constexpr std::size_t WINDOW = 15;  // frame times kept per process

  // Folds one frame time (ms, > 0) of `process_id` into its entry at wall-clock time `now`
  // (s since the Unix epoch). A new entry takes `application` as its name (converted from
  // console text to UTF-8); an existing entry keeps the name it has.
  void add_sample(std::int64_t process_id, std::string_view application, double frame_time,
                  double now);

  // Records of the entries whose last sample is at most `timeout_seconds` older than `now`,
  // in creation order, with their names as PresentMon wrote them (not cleaned); every other
  // entry is removed.
  std::vector<ProcessRecord> take_fresh(double now, double timeout_seconds);

  std::size_t size() const;

 private:
  struct Entry {
    std::int64_t process_id = 0;
    std::string name;
    std::array<double, WINDOW> samples{};  // ring: the oldest at `next` once full
    std::size_t count = 0;
    std::size_t next = 0;
    // The rate of the window's median. A sample only marks it stale; the listing works it out
    // once per listing instead of once per frame (ten listings a second, thousands of frames).
    int fps = 0;
    bool fps_stale = false;
    double time = 0;
  };

  Entry* find(std::int64_t process_id);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // creation order; a handful of processes, searched linearly
  std::size_t last_found_ = 0;  // rows of one process come in runs: looked at first
};

// Incremental CSV reader over PresentMon's output: feed it the bytes as they arrive, in chunks
// of any size. Quoted fields (with "" and commas inside) and any line end (\n, \r\n, \r) are
// read as a CSV reader does; empty lines are skipped. Field buffers are reused, so a row costs
// no allocation.
class PresentMonCsv {
 public:
  explicit PresentMonCsv(FrameRateTable& table);

  // Reads `chunk`; every row it completes is folded into the table at time `now`. Before each
  // row `keep_going` (when given) is read; once it is false the rest is dropped and false is
  // returned.
  bool ingest(std::string_view chunk, double now, const std::atomic<bool>* keep_going = nullptr);
  // End of output: a last row without a line end still counts.
  bool finish(double now, const std::atomic<bool>* keep_going = nullptr);

 private:
  enum class State : std::uint8_t { start_record, start_field, in_field, in_quoted, quote_in_quoted };
  enum Slot : int { PROCESS_ID, APPLICATION, DISPLAY_CHANGE, PRESENTS, SLOT_COUNT };

  // A line found whole in the chunk, without quotes, split by read_plain_line.
  struct PlainLine {
    const char* next = nullptr;  // after its line end; none: left to the state machine
    bool after_cr = false;       // it ended with the chunk's last byte, a \r
    bool fold = false;           // all used columns are there and the name is not excluded
    std::array<std::string_view, SLOT_COUNT> values{};
  };

  void append(const char* first, const char* last);
  void end_field();
  // False when the row asked to stop.
  bool end_row(double now, const std::atomic<bool>* keep_going);
  void take_header();
  // Splits the line that starts at `first` in one pass over its bytes, up to the last column in
  // use (or up to an excluded Application value), then finds its line end. The common case;
  // false leaves the line (a quote, a lone \r, the chunk's end before the line's) to the state
  // machine.
  template <bool MAY_QUOTE>
  bool read_plain_line(const char* first, const char* end, PlainLine& line) const;
  void fold_row(const std::array<std::string_view, 4>& values, double now);
  // The rest of a row whose Application value has passed the exclusion test. The values lie in
  // memory that is readable up to `limit`.
  void fold_numbers(const std::array<std::string_view, 4>& values, const char* limit, double now);

  FrameRateTable& table_;
  State state_ = State::start_record;
  bool after_cr_ = false;      // a \n right after a \r belongs to the same line end
  bool have_header_ = false;
  bool row_too_long_ = false;  // a kept field outgrew its bound: the row is skipped
  std::size_t field_index_ = 0;    // position of the field being read
  std::string* target_ = nullptr;  // buffer of the field being read; none when not kept

  std::vector<std::string> header_;                // while the header row is read
  std::vector<int> slot_of_column_;                // column -> Slot, or -1 when not used
  // For the comma that ends field i: the first comma from i on that ends a used field or the
  // field before one. Commas before it need not be located one by one.
  std::vector<std::size_t> next_wanted_comma_;
  std::array<int, SLOT_COUNT> column_of_slot_{};   // Slot -> column, or -1 without one
  std::size_t fields_needed_ = 0;  // a row with fewer fields ends before a used column
  bool rows_can_count_ = false;    // the header names both ProcessID and Application
  std::array<std::string, SLOT_COUNT> value_;
};

}  // namespace zs
