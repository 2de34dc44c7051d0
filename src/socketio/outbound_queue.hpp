// The packets waiting for one session's transport. Packets share their bytes with every other
// session they were sent to. The queue is bounded in bytes: a volatile packet (a snapshot that a
// newer one makes worthless) replaces a queued packet of the same event, or is dropped when
// there is no room; any other packet past the bound means the session cannot keep up.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zs::socketio {

struct OutPacket {
  OutPacket() = default;
  explicit OutPacket(std::shared_ptr<const std::string> bytes, std::string_view key = {}, bool is_binary = false)
      : data(std::move(bytes)), volatile_key(key), binary(is_binary) {}

  std::shared_ptr<const std::string> data;  // the Engine.IO packet text, or raw bytes
  std::string_view volatile_key;            // points into *data; empty for packets that must arrive
  bool binary = false;
};

class OutboundQueue {
 public:
  enum class Push { queued, replaced, dropped, overflow };

  explicit OutboundQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // On overflow the packet is not queued; the caller closes the session.
  Push push(OutPacket packet);
  bool empty() const { return packets_.empty(); }
  std::size_t size() const { return packets_.size(); }
  std::size_t bytes() const { return bytes_; }
  OutPacket pop();
  void clear();
  const std::deque<OutPacket>& packets() const { return packets_; }

 private:
  std::deque<OutPacket> packets_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
};

}  // namespace zs::socketio
