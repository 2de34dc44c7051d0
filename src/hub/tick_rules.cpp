#include "hub/tick_rules.hpp"

#include <algorithm>
#include <utility>

namespace zs {
namespace {

// Simple lower-case mapping of one code point within the covered blocks.
char32_t lower_code_point(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (c < 0x100) return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? c + 0x20 : c;
  if (c < 0x180) {  // Latin Extended-A: case pairs, upper first
    if (c == 0x178) return 0xFF;
    if ((c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
      return (c % 2 == 0) ? c + 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return (c % 2 == 1) ? c + 1 : c;
    return c;
  }
  if (c < 0x370) return c;
  if (c < 0x400) {  // Greek and Coptic
    if (c == 0x370 || c == 0x372 || c == 0x376) return c + 1;
    if (c == 0x37F) return 0x3F3;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c == 0x3CF) return 0x3D7;
    if (c >= 0x3D8 && c <= 0x3EF) return (c % 2 == 0) ? c + 1 : c;
    if (c == 0x3F4) return 0x3B8;
    if (c == 0x3F7) return 0x3F8;
    if (c == 0x3F9) return 0x3F2;
    if (c == 0x3FA) return 0x3FB;
    if (c >= 0x3FD) return c - 0x82;
    return c;
  }
  if (c < 0x530) {  // Cyrillic and Cyrillic Supplement
    if (c < 0x410) return c + 0x50;
    if (c < 0x430) return c + 0x20;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || c >= 0x4D0)
      return (c % 2 == 0) ? c + 1 : c;
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
    return c;
  }
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {  // the mapped blocks end below U+0800; only U+0307 of the U+0130 case is here
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string utf8_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(lower_code_point(b0));
      ++i;
      continue;
    }
    // Every mapped code point above ASCII is a two-byte sequence; longer sequences and
    // invalid bytes are copied as they are.
    if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && i + 1 < text.size()) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      if ((b1 & 0xC0) == 0x80) {
        const char32_t c = (char32_t{b0 & 0x1Fu} << 6) | (b1 & 0x3Fu);
        if (c == 0x130) {
          out += 'i';
          append_utf8(out, 0x307);
        } else {
          append_utf8(out, lower_code_point(c));
        }
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(b0);
    ++i;
  }
  return out;
}

TickResult TickRules::tick(double now, std::vector<ProcessRecord> processes,
                           std::optional<std::int64_t> foreground_pid, bool fps_smoothing) {
  std::stable_sort(processes.begin(), processes.end(),
                   [](const ProcessRecord& a, const ProcessRecord& b) { return a.fps > b.fps; });
  // Sorted by rate, the active processes are the leading entries.
  const auto active_end = std::find_if(processes.begin(), processes.end(),
                                       [](const ProcessRecord& p) { return p.fps < ACTIVE_FPS; });
  auto selected = processes.end();

  // The game in the foreground takes the lock.
  if (foreground_pid) {
    const auto fg = std::find_if(processes.begin(), active_end, [&](const ProcessRecord& p) {
      return p.process_id == *foreground_pid;
    });
    if (fg != active_end) {
      locked_game_name_ = fg->name;
      locked_game_time_ = now;
    }
  }

  // The followed game is kept at any rate while it is listed; a missing one keeps its lock
  // for LOCK_EXPIRY seconds.
  if (locked_game_name_) {
    selected = std::find_if(processes.begin(), processes.end(),
                            [&](const ProcessRecord& p) { return p.name == *locked_game_name_; });
    if (selected != processes.end()) {
      locked_game_time_ = now;
    } else if (now - locked_game_time_ > LOCK_EXPIRY) {
      locked_game_name_.reset();
    }
  }

  // Otherwise the fastest active process, even while a lock waits for its game.
  if (selected == processes.end() && processes.begin() != active_end) {
    selected = processes.begin();
    locked_game_name_ = selected->name;
    locked_game_time_ = now;
  }

  TickResult result;
  std::int64_t sample = 0;
  if (selected != processes.end()) {
    int raw = selected->fps;
    sample = selected->time;
    if (fps_smoothing) {
      if (raw > SPIKE_FPS && last_raw_fps_ > 0) raw = last_raw_fps_;
      fps_history_[history_next_] = raw;
      history_next_ = (history_next_ + 1) % HISTORY_SIZE;
      history_size_ = std::min(history_size_ + 1, HISTORY_SIZE);
      last_raw_fps_ = raw;
      std::int64_t sum = 0;
      for (std::size_t k = 0; k < history_size_; ++k) sum += fps_history_[k];
      // Integer division cuts the fraction off, as the rate is a whole number.
      result.fps = static_cast<int>(sum / static_cast<std::int64_t>(history_size_));
    } else {
      result.fps = raw;
    }
    if (selected->name != cached_name_) {
      cached_name_ = selected->name;
      cached_id_ = utf8_lower(cached_name_);
    }
    result.game = selected->name;
    result.game_id = cached_id_;
    result.selected = std::move(*selected);
  }

  // A sample time that stops changing means the game stopped presenting.
  if (sample != last_rtss_time_) {
    last_rtss_time_ = sample;
    last_rtss_update_ts_ = now;
  }
  if (now - last_rtss_update_ts_ > STALE_AFTER) result.fps = 0;
  return result;
}

bool TickRules::emission_due(double now) {
  if (now - last_broadcast_time_ < EMISSION_INTERVAL) return false;
  last_broadcast_time_ = now;
  return true;
}

}  // namespace zs
