/*
 * Checks the Socket.IO packet codec in both directions against literal wire texts. An event is
 * decoded from a text that starts with `2`, while the encoders put the Engine.IO message type in
 * front, giving `42`. Attachments take two steps: `decode_sio` reads their count and leaves the
 * placeholder objects in the JSON, then `fill_placeholders` replaces those in place with bytes
 * from a list, by index. Either step reports unacceptable input as a `ProtocolError`.
 */
#include "socketio/socket_io_packet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zs::socketio {
namespace {

TEST(socket_io_packet, decodes_header_parts) {
  struct Case {
    std::string text;
    SioType type;
    std::size_t attachments;
    std::string nsp;
    // Optional, so that id 0 stays apart from no id: `30[]` must give 0, while `1` gives none.
    std::optional<std::uint64_t> ack;
    std::string json;  // "" when absent
  };
  // The header parts come in a fixed order: `610-/x,12[]` is type 6, 10 attachments, namespace
  // `/x`, id 12 and data `[]`. The comma after a namespace may be absent when the text ends there,
  // as in `0/admin`, and a packet that names no namespace belongs to `/`.
  const Case cases[] = {
      {"0", SioType::connect, 0, "/", {}, ""},
      {R"(0{"token":"abc"})", SioType::connect, 0, "/", {}, R"({"token":"abc"})"},
      {"0/admin,", SioType::connect, 0, "/admin", {}, ""},
      {"0/admin", SioType::connect, 0, "/admin", {}, ""},
      {"1", SioType::disconnect, 0, "/", {}, ""},
      {R"(2["hardware_update",{"cpu":1}])", SioType::event, 0, "/", {}, R"(["hardware_update",{"cpu":1}])"},
      {R"(212["ping"])", SioType::event, 0, "/", 12, R"(["ping"])"},
      {R"(2/admin,7["x"])", SioType::event, 0, "/admin", 7, R"(["x"])"},
      {R"(2[42,"numeric name"])", SioType::event, 0, "/", {}, R"([42,"numeric name"])"},
      {R"(312["pong"])", SioType::ack, 0, "/", 12, R"(["pong"])"},
      {"30[]", SioType::ack, 0, "/", 0, "[]"},
      {R"(4{"message":"no"})", SioType::connect_error, 0, "/", {}, R"({"message":"no"})"},
      {R"(51-["file",{"_placeholder":true,"num":0}])", SioType::binary_event, 1, "/", {}, R"(["file",{"_placeholder":true,"num":0}])"},
      {R"(610-/x,12[])", SioType::binary_ack, 10, "/x", 12, "[]"},
  };
  for (const Case& c : cases) {
    const SioPacket p = decode_sio(c.text);
    EXPECT_EQ(p.type, c.type) << c.text;
    EXPECT_EQ(p.attachments, c.attachments) << c.text;
    EXPECT_EQ(p.nsp, c.nsp) << c.text;
    EXPECT_EQ(p.ack_id, c.ack) << c.text;
    // `dump()` puts no spaces between tokens, so the JSON in the table has to be written the same
    // way.
    EXPECT_EQ(p.data ? p.data->dump() : "", c.json) << c.text;
  }
}

TEST(socket_io_packet, rejects_what_the_server_must_not_accept) {
  // Two entries sit at limits: `511-` announces 11 attachments, one more than the 10 of `610-`
  // accepted above, and in `21234567890123456` the first digit is the type and the other 16 are
  // the id.
  const std::string bad[] = {
      "",                    // nothing
      "abc",                 // unknown type
      "7",                   // unknown type
      "2{}",                 // event payload not an array
      "2abc[\"x\"]",         // invalid JSON
      "2",                   // event without payload
      "2[]",                 // empty event array
      "2[{}]",               // name neither string nor number
      "2[\"connect\"]",      // reserved names
      "2[\"connect_error\"]", "2[\"disconnect\"]", "2[\"disconnecting\"]", "2[\"newListener\"]",
      "2[\"removeListener\"]",
      "0[]",                 // CONNECT payload not an object
      "0\"x\"",
      "1{}",                 // DISCONNECT with payload
      "3",                   // ACK without payload
      "3{}",                 // ACK not an array
      "4[]",                 // CONNECT_ERROR neither object nor string
      "5[\"x\"]",            // binary without count
      "5-[\"x\"]",           // empty count
      "511-[\"x\"]",         // more than 10 attachments
      "51000000000-[\"x\"]", // 10^9 attachments: refused from its digits, nothing reserved
      "5a-[\"x\"]",          // count not a number
      "2[\"x\"",             // truncated JSON
      "21234567890123456[\"x\"]",  // ack id too long
  };
  for (const auto& text : bad) EXPECT_THROW(decode_sio(text), ProtocolError) << text;
}

// Only the name recalls the Engine.IO ping; the packet must still decode as an event, with the `3`
// after its type as the id to acknowledge.
TEST(socket_io_packet, application_ping_is_an_ordinary_event) {
  const SioPacket p = decode_sio(R"(23["ping"])");
  EXPECT_EQ(p.type, SioType::event);
  EXPECT_EQ(p.ack_id, 3u);
}

TEST(socket_io_packet, encodes_wire_texts) {
  EXPECT_EQ(encode_connect_ok("AbC"), R"(40{"sid":"AbC"})");
  EXPECT_EQ(encode_connect_error("/admin", "Invalid namespace"), R"(44/admin,{"message":"Invalid namespace"})");
  EXPECT_EQ(encode_connect_error("/", "access denied"), R"(44{"message":"access denied"})");
  EXPECT_EQ(encode_disconnect(), "41");
  std::size_t name_end = 0;
  const std::string ev = encode_event("hardware_update", Json{{"cpu", 36.0}, {"n", 0}}, &name_end);
  EXPECT_EQ(ev, R"(42["hardware_update",{"cpu":36.0,"n":0}])");
  // `name_end` is the offset just past the name's closing quote. `42[` takes 3 characters and the
  // quoted name 17, so it is 20 here and `substr` returns those 17.
  EXPECT_EQ(ev.substr(3, name_end - 3), R"("hardware_update")");
  EXPECT_EQ(encode_event_args("message-back", Json::array({1, "2", Json::object()})), R"(42["message-back",1,"2",{}])");
  EXPECT_EQ(encode_ack(12, Json::array({"pong"})), R"(4312["pong"])");
  EXPECT_EQ(encode_ack(0, Json::array()), "430[]");
}

TEST(socket_io_packet, encoded_text_escapes_control_characters) {
  // The literal is split because `b` is a hex digit and `\x1eb` would read as one escape.
  // Engine.IO 4 polling separates the packets of a body with 0x1e, so a raw one inside an event
  // would cut it in two.
  const std::string ev = encode_event("e", Json("a\x1e" "b\n"));
  EXPECT_EQ(ev.find('\x1e'), std::string::npos);
  EXPECT_EQ(ev, R"(42["e","a\u001eb\n"])");
}

TEST(socket_io_packet, placeholders_become_binary_values) {
  SioPacket p = decode_sio(R"(52-["file",{"_placeholder":true,"num":1},[{"_placeholder":true,"num":0}]])");
  // The explicit length keeps the leading NUL, at which a plain C string would end. The sizes
  // differ, 2 and 3 bytes, so that swapped indexes would show.
  std::vector<std::string> att = {std::string("\x00\x01", 2), "xyz"};
  fill_placeholders(*p.data, att);
  ASSERT_TRUE((*p.data)[1].is_binary());
  EXPECT_EQ((*p.data)[1].get_binary().size(), 3u);
  ASSERT_TRUE((*p.data)[2][0].is_binary());
  EXPECT_EQ((*p.data)[2][0].get_binary().size(), 2u);

  // Two attachments have the indexes 0 and 1, so `num` 2 names none of them.
  Json missing = json::parse(R"([{"_placeholder":true,"num":2}])");
  EXPECT_THROW(fill_placeholders(missing, att), ProtocolError);
}

TEST(socket_io_packet, an_attachment_fills_one_placeholder_only) {
  // Named twice, a 1 MB attachment would be copied as often as the text names it.
  for (const char* text : {R"(52-["f",{"_placeholder":true,"num":0},{"_placeholder":true,"num":0}])",
                           R"(52-["f",{"_placeholder":true,"num":1},[{"x":{"_placeholder":true,"num":1}}]])"}) {
    SioPacket p = decode_sio(text);
    std::vector<std::string> att = {"a", "b"};
    EXPECT_THROW(fill_placeholders(*p.data, att), ProtocolError) << text;
  }
  // Attachments no placeholder names are left out.
  SioPacket p = decode_sio(R"(53-["f",{"_placeholder":true,"num":2}])");
  std::vector<std::string> att = {"a", "b", "c"};
  fill_placeholders(*p.data, att);
  ASSERT_TRUE((*p.data)[1].is_binary());
  EXPECT_EQ((*p.data)[1].get_binary().size(), 1u);
  // All three attachments are one byte long, so only the content proves that index 2 was used and
  // not the first in the list.
  EXPECT_EQ((*p.data)[1].get_binary()[0], 'c');
}

TEST(socket_io_packet, nesting_past_the_bound_is_a_protocol_error) {
  // Builds `levels` arrays inside one another. An enclosing object or array adds a level of its
  // own, hence `over - 1` inside those to reach `over`, while the bare acknowledgement array takes
  // `over` itself.
  auto deep = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::size_t over = json::kMaxDepth + 1;
  const std::vector<std::string> packets = {
      R"(40{"a":)" + deep(over - 1) + "}",                                      // CONNECT, no join needed
      R"(42["e",)" + deep(over - 1) + "]",                                      // event argument
      R"(42["e",)" + deep(25'000) + "]",
      R"(51-["f",{"_placeholder":true,"num":0},)" + deep(over - 1) + "]",       // binary event
      "43" "1" + deep(over),                                                    // acknowledgement
  };
  for (const auto& text : packets) {
    try {
      decode_sio(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 40);
    } catch (const ProtocolError& e) {
      // The message is compared because other malformed texts raise `ProtocolError` too, and the
      // type alone would not show that the depth check refused the packet. The number is written
      // out here, so a change of `json::kMaxDepth` concerns this line as well.
      EXPECT_EQ(std::string(e.what()), "JSON nested deeper than 256 levels") << text.substr(0, 40);
    }
  }
  // At the bound the packet is read, and its placeholders are filled as always.
  SioPacket p = decode_sio(R"(51-["f",)" + deep(json::kMaxDepth - 2) + R"(,{"_placeholder":true,"num":0}])");
  std::vector<std::string> att = {"x"};
  fill_placeholders(*p.data, att);
  EXPECT_TRUE((*p.data)[2].is_binary());
}

}  // namespace
}  // namespace zs::socketio
