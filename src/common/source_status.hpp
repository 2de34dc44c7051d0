// What each outside source of values is doing, for the user: a state and a short text of what
// was seen, per source, with the time the state last changed. Readers and probes report into one
// board (from any thread); the HTTP route and the panel read it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zs {

enum class SourceState { ok, absent, failed, needs_permission, not_applicable };

// "ok", "absent", "failed", "needs_permission", "not_applicable".
std::string_view source_state_name(SourceState state);

// The sources, in the order they are listed.
inline constexpr std::array<std::string_view, 10> SOURCE_NAMES = {
    "afterburner", "rtss", "presentmon", "lhm_wmi", "lhm_http",
    "ohm_wmi",     "acpi", "nvml",       "nvidia_smi", "system_counters"};

struct SourceStatus {
  std::string name;
  SourceState state = SourceState::absent;
  std::string detail;
  std::int64_t since = 0;  // unix seconds of the last change of state
  bool operator==(const SourceStatus&) const = default;
};

class SourceBoard {
 public:
  using UnixClock = std::function<std::int64_t()>;
  // Every name starts "absent", detail "not checked yet", since the board's creation.
  explicit SourceBoard(UnixClock now,
                       std::vector<std::string> names = std::vector<std::string>(SOURCE_NAMES.begin(), SOURCE_NAMES.end()));

  // Sets a source's state and detail; `since` moves only when the state changes. A name not on
  // the board is added at its end.
  void report(std::string_view name, SourceState state, std::string detail);
  std::vector<SourceStatus> list() const;

 private:
  UnixClock now_;
  mutable std::mutex mutex_;
  std::vector<SourceStatus> entries_;
};

// One source's line on a board, as the component that feeds that source holds it: a reader or
// probe takes a reporter and calls it with what it saw. An empty reporter reports nothing (a
// component made without a board, as in most tests). Copies report to the same line.
class SourceReporter {
 public:
  SourceReporter() = default;
  SourceReporter(SourceBoard& board, std::string name) : board_(&board), name_(std::move(name)) {}
  void operator()(SourceState state, std::string detail) const {
    if (board_) board_->report(name_, state, std::move(detail));
  }
  explicit operator bool() const { return board_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  SourceBoard* board_ = nullptr;
  std::string name_;
};

}  // namespace zs
