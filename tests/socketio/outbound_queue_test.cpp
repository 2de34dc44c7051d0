/*
 * Checks how a byte-bounded queue treats packets with a volatile key and those without. A keyed
 * packet takes the place of a queued one with the same key, or is dropped when it does not fit,
 * while an unkeyed one that does not fit is reported as overflow.
 */
#include "socketio/outbound_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zs::socketio {
namespace {

OutPacket packet(std::string text, bool is_volatile = false) {
  // The key is a view into this string, so it is cut only after the text has moved here. A
  // volatile text needs the 42[ prefix and a comma: in 42["snap",1] the comma is at 9, so the key
  // is the 6 characters from 3.
  auto data = std::make_shared<const std::string>(std::move(text));
  // The key is the quoted event name, as the server cuts it from the encoded event.
  const std::string_view key = is_volatile ? std::string_view(*data).substr(3, data->find(',') - 3) : std::string_view{};
  return OutPacket(data, key);
}

TEST(outbound_queue, newest_volatile_snapshot_replaces_the_queued_one_in_place) {
  OutboundQueue q(1000);
  EXPECT_EQ(q.push(packet(R"(42["snap",1])", true)), OutboundQueue::Push::queued);
  EXPECT_EQ(q.push(packet(R"(42["other",1])")), OutboundQueue::Push::queued);
  EXPECT_EQ(q.push(packet(R"(42["snap",22])", true)), OutboundQueue::Push::replaced);
  EXPECT_EQ(q.push(packet(R"(42["live",1])", true)), OutboundQueue::Push::queued);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(*q.pop().data, R"(42["snap",22])");
  EXPECT_EQ(*q.pop().data, R"(42["other",1])");
  EXPECT_EQ(*q.pop().data, R"(42["live",1])");
  EXPECT_EQ(q.bytes(), 0u);
}

TEST(outbound_queue, bound_drops_volatile_and_refuses_others) {
  OutboundQueue q(30);
  EXPECT_EQ(q.push(packet(std::string(20, 'a'))), OutboundQueue::Push::queued);
  EXPECT_EQ(q.push(packet(R"(42["snap",1])", true)), OutboundQueue::Push::dropped);
  EXPECT_EQ(q.push(packet(std::string(11, 'b'))), OutboundQueue::Push::overflow);
  EXPECT_EQ(q.push(packet(std::string(10, 'c'))), OutboundQueue::Push::queued);
  // 20 + 10 reaches the bound exactly and fits, while 20 + 12 and 20 + 11 did not.
  EXPECT_EQ(q.bytes(), 30u);
  EXPECT_EQ(q.size(), 2u);
}

TEST(outbound_queue, shared_bytes_are_not_copied) {
  OutboundQueue a(100), b(100);
  const OutPacket p = packet(R"(42["snap",1])", true);
  a.push(p);
  b.push(p);
  EXPECT_EQ(a.packets().front().data.get(), b.packets().front().data.get());
  // The owners are p and one entry in each queue.
  EXPECT_EQ(p.data.use_count(), 3);
}

}  // namespace
}  // namespace zs::socketio
