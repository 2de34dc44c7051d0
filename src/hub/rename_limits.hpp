// How fast one client may rename games: a token bucket per Socket.IO session and one per source
// address (a phone, a PC: every session and HTTP request from it shares the address's). A rename
// takes a token from both; when either is empty the rename is refused, and nothing of it is
// stored or announced. Far above what a person renaming a game needs, far below what would fill
// the store or the clients' queues: see docs/architecture.md.
#pragma once

#include "common/log_throttle.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zs {

struct RenameRate {
  double per_second = 10;  // tokens added per second
  double burst = 20;       // tokens a full bucket holds
};

inline constexpr RenameRate RENAMES_PER_SESSION{10, 10};
inline constexpr RenameRate RENAMES_PER_ADDRESS{10, 20};

class RenameLimits {
 public:
  using Clock = std::chrono::steady_clock;
  // A line for the log; refusals are told once per `report_interval` at most, with their count.
  using Report = std::function<void(std::string_view line)>;

  explicit RenameLimits(RenameRate per_session = RENAMES_PER_SESSION, RenameRate per_address = RENAMES_PER_ADDRESS,
                        Report report = {}, Clock::duration report_interval = std::chrono::seconds(60));

  // One rename from `session` (empty: one that has none, an HTTP request) at `address` (the
  // peer's address text; empty when unknown, which counts as one address of its own): true, and
  // a token taken from each bucket, when both have one; false otherwise, nothing taken.
  bool allow(std::string_view session, std::string_view address, Clock::time_point now);

  // The session has ended: its bucket goes.
  void forget_session(std::string_view session);

  // Buckets kept (tests): a full bucket is no different from none and is dropped now and then.
  std::size_t sessions_kept() const { return sessions_.size(); }
  std::size_t addresses_kept() const { return addresses_.size(); }

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point at;
  };
  using Buckets = std::map<std::string, Bucket, std::less<>>;

  static double level(const Bucket& b, const RenameRate& rate, Clock::time_point now);
  Bucket& bucket(Buckets& buckets, std::string_view key, const RenameRate& rate, Clock::time_point now);
  void prune(Buckets& buckets, const RenameRate& rate, Clock::time_point now, std::size_t& prune_at);

  RenameRate per_session_;
  RenameRate per_address_;
  Report report_;
  LogThrottle refusals_;
  Buckets sessions_;
  Buckets addresses_;
  std::size_t prune_sessions_at_ = kPruneFloor;
  std::size_t prune_addresses_at_ = kPruneFloor;
  static constexpr std::size_t kPruneFloor = 256;
};

}  // namespace zs
