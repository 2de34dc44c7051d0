// The announcements of stored names (`game_name_updated` to every client), paced so that they
// can never fill a client's outbound queue. Announcements handed over in one turn of the loop
// (the saves of one write of the custom names file end in one turn) are coalesced to the last
// name per executable, compared as the store keys it (its Unicode lower case); the payload keeps
// the executable and the name as that last request gave them. They go out within a byte budget:
// at most `burst_bytes` at once and `bytes_per_second` after that; the rest waits, oldest first,
// and goes on coalescing with newer names of the same executable meanwhile. What waits is
// bounded by the store (every name waiting is stored there).
#pragma once

#include "json/json.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zs {

// Per client, every client alike: a phone that reads 32 KB/s keeps up with any rename flood,
// and one address's whole burst of the largest names (~62 KB) is a ninth of a 512 KB queue.
inline constexpr std::size_t ANNOUNCE_BYTES_PER_SECOND = 32 * 1024;
inline constexpr std::size_t ANNOUNCE_BURST_BYTES = 32 * 1024;

// The pacing itself, without the loop.
class NameAnnouncements {
 public:
  using Clock = std::chrono::steady_clock;

  NameAnnouncements(std::size_t bytes_per_second = ANNOUNCE_BYTES_PER_SECOND,
                    std::size_t burst_bytes = ANNOUNCE_BURST_BYTES);

  // The payload {"executable", "name"}: replaces a waiting one of the same executable in its
  // place, or waits after the others.
  void add(const Json& payload);
  // The payloads that may go out at `now`, oldest first; the rest keep waiting.
  std::vector<Json> take(Clock::time_point now);
  // How long from `now` until the oldest waiting one may go; none when nothing waits.
  std::optional<Clock::duration> next_after(Clock::time_point now) const;
  std::size_t waiting() const { return by_order_.size(); }

  // What one announcement costs every client's queue: its Socket.IO packet, framing included.
  static std::size_t cost(const Json& payload);

 private:
  struct Waiting {
    std::string key;
    Json payload;
    std::size_t cost = 0;
  };
  double level(Clock::time_point now) const;

  double per_second_;
  double burst_;
  double tokens_;
  std::optional<Clock::time_point> at_;
  std::uint64_t next_order_ = 0;
  std::map<std::uint64_t, Waiting> by_order_;
  std::map<std::string, std::uint64_t, std::less<>> by_key_;
};

// NameAnnouncements on the server's event loop: `emit` sends one payload to every client.
// Every member is called on the loop.
class NameAnnouncer {
 public:
  using Emit = std::function<void(const Json& payload)>;

  NameAnnouncer(boost::asio::any_io_executor loop, Emit emit, NameAnnouncements pacing = {});
  ~NameAnnouncer();
  NameAnnouncer(const NameAnnouncer&) = delete;
  NameAnnouncer& operator=(const NameAnnouncer&) = delete;

  // Sent at the end of this turn of the loop, with the others handed over in it, as far as the
  // budget allows; the rest later. A handler that answers after the announcement (the
  // acknowledgement of set_game_name) posts its answer to the loop after calling this.
  void announce(const Json& payload);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zs
