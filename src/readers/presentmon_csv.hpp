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
    std::array<double, WINDOW> sorted{};   // the same values in ascending order
    std::size_t count = 0;
    std::size_t next = 0;
    int fps = 0;
    double time = 0;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // creation order; a handful of processes, searched linearly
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

  void append(const char* first, const char* last);
  void end_field();
  // False when the row asked to stop.
  bool end_row(double now, const std::atomic<bool>* keep_going);
  void take_header();
  // A whole unquoted line from first to last (line end excluded), read without the state
  // machine: the common case. False when the row asked to stop.
  bool read_plain_line(const char* first, const char* last, double now,
                       const std::atomic<bool>* keep_going);
  void fold_row(const std::array<std::string_view, 4>& values, double now);

  FrameRateTable& table_;
  State state_ = State::start_record;
  bool after_cr_ = false;      // a \n right after a \r belongs to the same line end
  bool have_header_ = false;
  bool row_too_long_ = false;  // a kept field outgrew its bound: the row is skipped
  std::size_t field_index_ = 0;    // position of the field being read
  std::string* target_ = nullptr;  // buffer of the field being read; none when not kept

  std::vector<std::string> header_;                // while the header row is read
  std::vector<int> slot_of_column_;                // column -> Slot, or -1 when not used
  std::array<int, SLOT_COUNT> column_of_slot_{};   // Slot -> column, or -1 without one
  std::size_t fields_needed_ = 0;  // a row with fewer fields ends before a used column
  std::array<std::string, SLOT_COUNT> value_;
};

}  // namespace zs
