/*
 * Checks how name announcements are merged and paced. The NameAnnouncements tests hand in the time
 * themselves: payloads are added, take gives what the byte budget allows at that instant, and
 * next_after gives the wait before more can go. The NameAnnouncer tests put the same pacing on a
 * real event loop and compare the order in which its callback and other posted handlers run. In
 * both, an executable has one waiting entry, whatever the case of its letters.
 */
#include "hub/name_announcer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zs {
namespace {

using namespace std::chrono_literals;
using Clock = NameAnnouncements::Clock;

// A fixed instant, one hour past the clock's epoch. The times given to take and next_after are
// built from it, so the pacing tests never sleep.
const Clock::time_point t0{std::chrono::hours(1)};

Json payload(const std::string& executable, const std::string& name) {
  Json p = Json::object();
  p["executable"] = executable;
  p["name"] = name;
  return p;
}

// 256 characters of four bytes each (U+1F600).
std::string four_byte_text(std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += "\xF0\x9F\x98\x80";
  return s;
}

std::size_t cost_of(const std::vector<Json>& sent) {
  std::size_t bytes = 0;
  for (const Json& p : sent) bytes += NameAnnouncements::cost(p);
  return bytes;
}

TEST(name_announcements, last_name_per_executable_as_the_store_keys_it) {
  NameAnnouncements pacing;
  // 599 is odd, so the last of the 600 comes in as GAME.EXE: the surviving entry takes the
  // spelling of the latest request as well as its name.
  for (int i = 0; i < 600; ++i) pacing.add(payload(i % 2 ? "GAME.EXE" : "game.exe", "Name " + std::to_string(i)));
  pacing.add(payload("Other.exe", "O"));
  pacing.add(payload("\xC3\x89T\xC3\x89.exe", "first"));  // ÉTÉ.exe
  pacing.add(payload("\xC3\xA9t\xC3\xA9.EXE", "last"));   // été.EXE: the same key
  const auto sent = pacing.take(t0);
  ASSERT_EQ(sent.size(), 3u);
  // In the order each executable first came, with the last request's texts.
  EXPECT_EQ(json::to_wire(sent[0]), R"({"executable":"GAME.EXE","name":"Name 599"})");
  EXPECT_EQ(json::to_wire(sent[1]), R"({"executable":"Other.exe","name":"O"})");
  EXPECT_EQ(sent[2].at("executable"), "\xC3\xA9t\xC3\xA9.EXE");
  EXPECT_EQ(sent[2].at("name"), "last");
  EXPECT_EQ(pacing.waiting(), 0u);
  EXPECT_FALSE(pacing.next_after(t0));
}

TEST(name_announcements, a_burst_of_the_largest_names_is_spread_within_the_budget) {
  // 600 renames of 256 four-byte characters each, in one batch: ~1.4 MB if sent at once.
  NameAnnouncements pacing;
  const std::string big = four_byte_text(256);
  // 1016 bytes are 254 whole characters, so the cut splits none. The number before the bar gives
  // each payload a key of its own, so nothing is merged, and the loop below reads it back to check
  // the order.
  for (int i = 0; i < 600; ++i) pacing.add(payload(std::to_string(i) + "|" + big.substr(0, 1016), big));
  std::size_t sent_bytes = 0;
  std::size_t sent_count = 0;
  int next_expected = 0;
  Clock::time_point now = t0;
  std::size_t most_at_once = 0;
  for (int round = 0; round < 2000 && pacing.waiting() > 0; ++round) {
    const auto sent = pacing.take(now);
    for (const Json& p : sent) {
      // Oldest first.
      const std::string executable = p.at("executable").get<std::string>();
      EXPECT_EQ(executable.substr(0, executable.find('|')), std::to_string(next_expected));
      ++next_expected;
    }
    most_at_once = std::max(most_at_once, cost_of(sent));
    sent_bytes += cost_of(sent);
    sent_count += sent.size();
    // Never more than the burst and the refill since the start.
    const double seconds = std::chrono::duration<double>(now - t0).count();
    EXPECT_LE(static_cast<double>(sent_bytes), ANNOUNCE_BURST_BYTES + seconds * ANNOUNCE_BYTES_PER_SECOND + 1);
    const auto wait = pacing.next_after(now);
    // Nothing waits after the last batch, so now stays at the moment that batch went out, which
    // the 35 s check below measures.
    if (!wait) break;
    EXPECT_GT(*wait, Clock::duration::zero());
    now += *wait;
  }
  EXPECT_EQ(sent_count, 600u);
  EXPECT_LE(most_at_once, ANNOUNCE_BURST_BYTES);
  // Each is a bit over 2 KB: fifteen go at once, then one every 66 ms or so.
  EXPECT_GT(NameAnnouncements::cost(payload(big, big)), 2048u);
  EXPECT_LE(NameAnnouncements::cost(payload(big, big)) * 15, ANNOUNCE_BURST_BYTES);
  EXPECT_GT(now - t0, 35s);  // 1.26 MB at 32 KB a second
}

TEST(name_announcements, a_waiting_name_is_replaced_in_its_place) {
  NameAnnouncements pacing(1000, 1000);
  const std::string filler(900, 'x');
  pacing.add(payload("a.exe", filler));
  pacing.add(payload("b.exe", "B1"));
  pacing.add(payload("c.exe", "C"));
  auto sent = pacing.take(t0);
  ASSERT_EQ(sent.size(), 1u);  // the bucket is spent on a.exe
  // b.exe still waits, so this request takes over its place ahead of c.exe, while d.exe is new and
  // goes to the end.
  pacing.add(payload("B.EXE", "B2"));
  pacing.add(payload("d.exe", "D"));
  sent = pacing.take(t0 + 1s);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(json::to_wire(sent[0]), R"({"executable":"B.EXE","name":"B2"})");
  EXPECT_EQ(json::to_wire(sent[1]), R"({"executable":"c.exe","name":"C"})");
  EXPECT_EQ(json::to_wire(sent[2]), R"({"executable":"d.exe","name":"D"})");
}

TEST(name_announcer, one_turn_is_one_batch_and_an_answer_posted_after_it_follows_it) {
  boost::asio::io_context loop;
  std::vector<std::string> order;
  NameAnnouncer announcer(loop.get_executor(), [&](const Json& p) {
    order.push_back("sent " + p.at("executable").get<std::string>() + "=" + p.at("name").get<std::string>());
  });
  boost::asio::post(loop, [&] {
    // The saves of one write end in one turn: each announces, then posts its acknowledgement.
    for (int i = 0; i < 3; ++i) {
      std::string name = "N";
      name += std::to_string(i);
      // The first announce queues the flush ahead of ack 0. Whatever is added later in this turn,
      // even Other.exe after the last acknowledgement was posted, therefore still goes out before
      // the acknowledgements, and N2 has replaced N0 and N1 by then.
      announcer.announce(payload("Game.exe", name));
      boost::asio::post(loop, [&, i] {
        std::string line = "ack ";
        line += std::to_string(i);
        order.push_back(std::move(line));
      });
    }
    announcer.announce(payload("Other.exe", "O"));
  });
  loop.run_for(5s);
  EXPECT_EQ(order, (std::vector<std::string>{"sent Game.exe=N2", "sent Other.exe=O", "ack 0", "ack 1", "ack 2"}));
}

TEST(name_announcer, what_waits_goes_out_later) {
  boost::asio::io_context loop;
  std::vector<std::string> sent;
  // The first number is the refill in bytes a second, the second the burst. Two payloads of over
  // 900 bytes exceed 1000, so the first flush sends only a; each of the others then waits some 50
  // ms at most for its refill.
  NameAnnouncer announcer(
      loop.get_executor(), [&](const Json& p) { sent.push_back(p.at("executable").get<std::string>()); },
      NameAnnouncements(20'000, 1000));
  const std::string filler(900, 'x');
  boost::asio::post(loop, [&] {
    for (const char* e : {"a", "b", "c"}) announcer.announce(payload(e, filler));
  });
  loop.run_one_for(1s);  // the announcing turn
  loop.run_one_for(1s);  // its flush
  EXPECT_EQ(sent, std::vector<std::string>{"a"});
  loop.run_for(2s);
  EXPECT_EQ(sent, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace zs
