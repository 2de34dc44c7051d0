#include "common/source_status.hpp"

#include <utility>

namespace zs {

std::string_view source_state_name(SourceState state) {
  switch (state) {
    case SourceState::ok: return "ok";
    case SourceState::absent: return "absent";
    case SourceState::failed: return "failed";
    case SourceState::needs_permission: return "needs_permission";
    case SourceState::not_applicable: return "not_applicable";
  }
  return "failed";
}

SourceBoard::SourceBoard(UnixClock now, std::vector<std::string> names) : now_(std::move(now)) {
  const std::int64_t at = now_ ? now_() : 0;
  entries_.reserve(names.size());
  for (auto& name : names) entries_.push_back({std::move(name), SourceState::absent, "not checked yet", at});
}

void SourceBoard::report(std::string_view name, SourceState state, std::string detail) {
  const std::int64_t at = now_ ? now_() : 0;
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.name != name) continue;
    if (e.state != state) {
      e.state = state;
      e.since = at;
    }
    e.detail = std::move(detail);
    return;
  }
  entries_.push_back({std::string(name), state, std::move(detail), at});
}

std::vector<SourceStatus> SourceBoard::list() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace zs
