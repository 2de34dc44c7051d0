/*
 * Paces name announcements with a token bucket counted in bytes and merges waiting ones for the
 * same executable. NameAnnouncements does the bookkeeping with times passed in; State ties it to
 * the event loop, a timer and the send function. announce() queues a payload and posts a flush,
 * which sends what the bucket can pay for and arms the timer for the rest. Nothing here locks, so
 * announcing, flushing and destruction must not overlap on different threads.
 */
#include "hub/name_announcer.hpp"

#include "readers/game_name.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace zs {

namespace {

std::string text_member(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The bucket starts full, so a first burst goes out without waiting.
NameAnnouncements::NameAnnouncements(std::size_t bytes_per_second, std::size_t burst_bytes)
    : per_second_(static_cast<double>(bytes_per_second)),
      burst_(static_cast<double>(burst_bytes)),
      tokens_(static_cast<double>(burst_bytes)) {}

// A payload of 60 bytes on the wire costs 92.
std::size_t NameAnnouncements::cost(const Json& payload) {
  // 42["game_name_updated",<payload>] and, at most, the length prefix of an old client's
  // polling body.
  return json::to_wire(payload).size() + 32;
}

// Keys are lower-cased, so "Game.exe" and "game.exe" share one entry. A newer payload replaces the
// waiting one but keeps its place in the queue.
void NameAnnouncements::add(const Json& payload) {
  std::string key = unicode_lower(text_member(payload, "executable"));
  if (const auto it = by_key_.find(key); it != by_key_.end()) {
    Waiting& w = by_order_.at(it->second);
    w.payload = payload;
    w.cost = cost(payload);
    return;
  }
  const std::uint64_t order = next_order_++;
  by_key_.emplace(key, order);
  // The key can be moved now because by_key_ already holds its own copy.
  by_order_.emplace(order, Waiting{std::move(key), payload, cost(payload)});
}

// Computes the level without storing it. With 200 tokens and 1000 bytes per second, 0.5 s later it
// is 700, capped at the burst. A time before the last take adds nothing.
double NameAnnouncements::level(Clock::time_point now) const {
  if (!at_) return tokens_;
  const double seconds = std::max(0.0, std::chrono::duration<double>(now - *at_).count());
  return std::min(burst_, tokens_ + seconds * per_second_);
}

std::vector<Json> NameAnnouncements::take(Clock::time_point now) {
  // The refill needs the old at_, so it comes before at_ moves on. at_ never goes back, which
  // keeps a stretch of time from being credited twice.
  tokens_ = level(now);
  at_ = at_ ? std::max(*at_, now) : now;
  std::vector<Json> out;
  while (!by_order_.empty()) {
    auto first = by_order_.begin();
    // One larger than a whole burst goes alone once the bucket is full.
    const double price = std::min(static_cast<double>(first->second.cost), burst_);
    // Stops at the first one it cannot pay for, even if a cheaper one waits behind it, so the
    // order holds.
    if (tokens_ < price) break;
    tokens_ -= price;
    out.push_back(std::move(first->second.payload));
    // The key lives inside the by_order_ entry, so this erase has to come first.
    by_key_.erase(first->second.key);
    by_order_.erase(first);
  }
  return out;
}

std::optional<NameAnnouncements::Clock::duration> NameAnnouncements::next_after(Clock::time_point now) const {
  if (by_order_.empty()) return std::nullopt;
  const double price = std::min(static_cast<double>(by_order_.begin()->second.cost), burst_);
  const double missing = price - level(now);
  if (missing <= 0) return Clock::duration::zero();
  // The cast cuts off fractions, and the extra tick keeps the timer from firing just before the
  // tokens suffice. 500 missing bytes at 1000 per second wait 0.5 s and one tick.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(missing / per_second_)) +
         Clock::duration(1);
}

// Posted and timer handlers hold a shared pointer to this state, so it can outlive the announcer.
struct NameAnnouncer::State : std::enable_shared_from_this<NameAnnouncer::State> {
  State(boost::asio::any_io_executor executor, Emit send, NameAnnouncements p)
      : loop(std::move(executor)), emit(std::move(send)), pacing(std::move(p)), timer(loop) {}

  boost::asio::any_io_executor loop;
  Emit emit;
  NameAnnouncements pacing;
  boost::asio::steady_timer timer;
  bool flush_posted = false;
  bool timer_armed = false;
  bool closed = false;

  void flush() {
    if (closed) return;
    for (const Json& payload : pacing.take(NameAnnouncements::Clock::now())) {
      try {
        emit(payload);
      } catch (const std::exception&) {
        // One failed send does not hold back the others.
      }
    }
    const auto wait = pacing.next_after(NameAnnouncements::Clock::now());
    if (!wait) return;
    timer_armed = true;
    timer.expires_after(*wait);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      // Cleared on cancellation too, and before flush(), which may arm the timer again.
      self->timer_armed = false;
      if (!ec) self->flush();
    });
  }
};

NameAnnouncer::NameAnnouncer(boost::asio::any_io_executor loop, Emit emit, NameAnnouncements pacing)
    : state_(std::make_shared<State>(std::move(loop), std::move(emit), std::move(pacing))) {}

// cancel() cannot recall a handler that is already queued, nor a posted flush; closed makes those
// return without sending.
NameAnnouncer::~NameAnnouncer() {
  state_->closed = true;
  state_->timer.cancel();
}

void NameAnnouncer::announce(const Json& payload) {
  state_->pacing.add(payload);
  // A flush already on its way will pick up this payload, so a burst of calls posts only one.
  if (state_->flush_posted || state_->timer_armed) return;
  state_->flush_posted = true;
  boost::asio::post(state_->loop, [self = state_] {
    // Cleared before flushing, so an announcement made while sending can post a new flush.
    self->flush_posted = false;
    self->flush();
  });
}

}  // namespace zs
