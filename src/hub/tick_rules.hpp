// The per-tick rules of the broadcast loop: which game to follow (foreground first, then the
// game already followed, then the fastest one), the smoothed frame rate with its spike rule,
// the staleness rule, and when the next snapshot is due. The loop clock is an input (seconds
// on a monotonic clock), so every rule can be driven tick by tick.
#pragma once

#include "readers/process_record.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

struct TickResult {
  std::optional<ProcessRecord> selected;  // the process followed on this tick
  int fps = 0;                            // after smoothing and the staleness rule
  std::string game;                       // selected->name, or "" when none
  std::string game_id;                    // game lower-cased (full Unicode mapping)
};

class TickRules {
 public:
  static constexpr int ACTIVE_FPS = 5;               // a process at this rate or more counts
  static constexpr double LOCK_EXPIRY = 3.0;         // s a missing followed game keeps its lock
  static constexpr double STALE_AFTER = 2.0;         // s without a new sample -> fps 0
  static constexpr double EMISSION_INTERVAL = 0.5;   // s between snapshots
  static constexpr int SPIKE_FPS = 2000;             // smoothed raw rates above it are spikes
  static constexpr std::size_t HISTORY_SIZE = 20;

  // One tick of the loop at loop time `now`: `processes` is the reader's live list (any
  // order), `foreground_pid` the owner of the foreground window (none: the foreground rule
  // is skipped), `fps_smoothing` the current smoothing setting.
  TickResult tick(double now, std::vector<ProcessRecord> processes,
                  std::optional<std::int64_t> foreground_pid, bool fps_smoothing);

  // True when a snapshot is due at `now`; records `now` as the time of that emission.
  bool emission_due(double now);

 private:
  double last_broadcast_time_ = 0;
  std::int64_t last_rtss_time_ = 0;
  double last_rtss_update_ts_ = 0;
  // The last accepted raw rates, oldest first from history_next_ once full.
  std::array<int, HISTORY_SIZE> fps_history_{};
  std::size_t history_size_ = 0;
  std::size_t history_next_ = 0;
  int last_raw_fps_ = 0;
  std::optional<std::string> locked_game_name_;
  double locked_game_time_ = 0;
  // game_id of the last selected name, kept so that an unchanged game is not lower-cased
  // again on every tick.
  std::string cached_name_;
  std::string cached_id_;
};

}  // namespace zs
