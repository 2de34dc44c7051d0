/*
 * Keeps one session's packets in order beside a running byte total that push() and pop() keep
 * current, so the bound is checked without walking the deque.
 */
#include "socketio/outbound_queue.hpp"

namespace zs::socketio {

OutboundQueue::Push OutboundQueue::push(OutPacket packet) {
  const std::size_t size = packet.data->size();
  if (!packet.volatile_key.empty()) {
    for (auto& queued : packets_) {
      if (queued.volatile_key == packet.volatile_key) {
        // Newest snapshot wins, in the place of the old one.
        bytes_ = bytes_ - queued.data->size() + size;
        queued = std::move(packet);
        return Push::replaced;
      }
    }
    // With a bound of 100 and 90 bytes waiting, 10 more are queued and 11 are dropped.
    if (bytes_ + size > max_bytes_) return Push::dropped;
  } else if (bytes_ + size > max_bytes_) {
    return Push::overflow;
  }
  bytes_ += size;
  packets_.push_back(std::move(packet));
  return Push::queued;
}

OutPacket OutboundQueue::pop() {
  // The queue must not be empty here: front() of an empty deque is undefined.
  OutPacket p = std::move(packets_.front());
  packets_.pop_front();
  bytes_ -= p.data->size();
  return p;
}

void OutboundQueue::clear() {
  packets_.clear();
  bytes_ = 0;
}

}  // namespace zs::socketio
