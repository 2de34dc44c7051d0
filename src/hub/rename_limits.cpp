/*
 * Limits renames with token buckets that need no timer: a bucket stores its level and the time of
 * that level, and the refill is worked out when the bucket is next looked at. allow() first prunes
 * both maps, then brings the two buckets up to date, and only then decides, so a token leaves both
 * or neither. The maps have no lock of their own, so calls on one object must not overlap.
 */
#include "hub/rename_limits.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zs {

namespace {

std::string rate_text(const RenameRate& rate) {
  char text[64];
  std::snprintf(text, sizeof text, "%g per second (bursts of %g)", rate.per_second, rate.burst);
  return text;
}

}  // namespace

RenameLimits::RenameLimits(RenameRate per_session, RenameRate per_address, Report report,
                           Clock::duration report_interval)
    : per_session_(per_session), per_address_(per_address), report_(std::move(report)), refusals_(report_interval) {}

double RenameLimits::level(const Bucket& b, const RenameRate& rate, Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - b.at).count();
  // With 10 per second and a burst of 20, 5 tokens become 10 after half a second and stop at 20
  // after two. A `now` earlier than the stored time adds nothing.
  return std::min(rate.burst, b.tokens + std::max(0.0, seconds) * rate.per_second);
}

RenameLimits::Bucket& RenameLimits::bucket(Buckets& buckets, std::string_view key, const RenameRate& rate,
                                           Clock::time_point now) {
  auto it = buckets.find(key);
  // A new key starts full, which is why prune() can drop a full bucket without changing any later
  // answer.
  if (it == buckets.end()) it = buckets.emplace(std::string(key), Bucket{rate.burst, now}).first;
  Bucket& b = it->second;
  b.tokens = level(b, rate, now);
  // The stored time never moves back, or the same stretch would be credited twice.
  b.at = std::max(b.at, now);
  return b;
}

// Drops the buckets that have filled up again, once the map has doubled since the last time:
// the map holds only the clients that renamed within the last few seconds.
void RenameLimits::prune(Buckets& buckets, const RenameRate& rate, Clock::time_point now, std::size_t& prune_at) {
  if (buckets.size() < prune_at) return;
  std::erase_if(buckets, [&](const auto& entry) { return level(entry.second, rate, now) >= rate.burst; });
  // 300 buckets left put the next sweep at 600, 100 left put it at 256, so the full scan stays
  // rare.
  prune_at = std::max(kPruneFloor, buckets.size() * 2);
}

bool RenameLimits::allow(std::string_view session, std::string_view address, Clock::time_point now) {
  // Pruning comes before the buckets are fetched, since erasing could leave `own` or `shared`
  // dangling.
  prune(sessions_, per_session_, now, prune_sessions_at_);
  prune(addresses_, per_address_, now, prune_addresses_at_);
  Bucket* own = session.empty() ? nullptr : &bucket(sessions_, session, per_session_, now);
  Bucket& shared = bucket(addresses_, address, per_address_, now);
  // A fraction such as 0.9 is refused but kept, and goes on filling.
  if ((own && own->tokens < 1) || shared.tokens < 1) {
    if (const std::size_t told = refusals_.note(now); told > 0 && report_) {
      report_("Renames refused: " + std::to_string(told) + " past the limit of " + rate_text(per_session_) +
              " per client and " + rate_text(per_address_) + " per address (the last from " +
              (address.empty() ? std::string("an unknown address") : std::string(address)) + ")");
    }
    return false;
  }
  if (own) own->tokens -= 1;
  shared.tokens -= 1;
  return true;
}

void RenameLimits::forget_session(std::string_view session) {
  if (const auto it = sessions_.find(session); it != sessions_.end()) sessions_.erase(it);
}

}  // namespace zs
