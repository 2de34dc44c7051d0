// The Engine.IO v3 codec: length-framed text bodies (lengths in UTF-16 units, as a JavaScript
// client counts them), binary bodies, WebSocket frames and the open packet.
#include "socketio/engine_io_packet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zs::socketio {
namespace {

using namespace std::string_literals;

struct Expected {
  EioType type;
  bool binary;
  std::string data;
};

void expect_packets(const std::vector<EioPacket>& got, const std::vector<Expected>& want, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].type, want[i].type) << label << " #" << i;
    EXPECT_EQ(got[i].binary, want[i].binary) << label << " #" << i;
    EXPECT_EQ(got[i].data, want[i].data) << label << " #" << i;
  }
}

TEST(engine_io_v3, utf16_length_counts_as_javascript_does) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  for (const Case& c : {Case{"", 0}, Case{"42[\"ping\"]", 10}, Case{"\xc3\xa9", 1},      // é: 2 bytes, 1 unit
                        Case{"\xe2\x82\xac", 1},                                             // €: 3 bytes, 1 unit
                        Case{"\xf0\x9f\x98\x80", 2},                                         // 😀: 4 bytes, a surrogate pair
                        Case{"a\xc3\xa9\xf0\x9f\x98\x80z", 5}}) {
    EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
  }
  for (const std::string& bad : {"\xff"s, "\xc3"s, "\xc0\xaf"s, "\xed\xa0\x80"s, "\xf4\x90\x80\x80"s, "a\x80"s}) {
    EXPECT_THROW(utf16_length(bad), ProtocolError);
  }
}

TEST(engine_io_v3, text_payload_decodes_length_framed_packets) {
  struct Case {
    std::string body;
    std::vector<Expected> packets;
  };
  const std::vector<Case> cases = {
      {"1:2", {{EioType::ping, false, ""}}},
      {"6:2probe", {{EioType::ping, false, "probe"}}},
      {"1:211:421[\"ping\"]", {{EioType::ping, false, ""}, {EioType::message, false, "21[\"ping\"]"}}},
      // The lengths count UTF-16 units of the packets, not their UTF-8 bytes.
      {"11:4322[\"\xc3\xa9\xf0\x9f\x98\x80\"]1:2",
       {{EioType::message, false, "322[\"\xc3\xa9\xf0\x9f\x98\x80\"]"}, {EioType::ping, false, ""}}},
      // A binary message travels as "b4" + base64.
      {"6:b4AQID", {{EioType::message, true, "\x01\x02\x03"}}},
      {"2:b4", {{EioType::message, true, ""}}},
      // An empty packet carries nothing; leading zeros in a length are allowed.
      {"0:1:2", {{EioType::ping, false, ""}}},
      {"01:1", {{EioType::close, false, ""}}},
  };
  for (const Case& c : cases) expect_packets(decode_payload_v3(c.body), c.packets, c.body);
}

TEST(engine_io_v3, text_payload_rejects_malformed_bodies) {
  for (const std::string& bad : {
           ""s,                            // no packet at all
           "2"s,                           // a length without its colon
           ":2"s,                          // a colon without a length
           "1x:2"s,                        // a length that is not a number
           "-1:2"s,                        //
           "3:2"s,                         // shorter than its length
           "1:22"s,                        // bytes after the last packet that frame nothing
           "1:7"s,                         // unknown packet type
           "1:x"s,                         //
           "4:b4@@"s,                      // bad base64
           "6:b2AQID"s,                    // a binary packet that is not a message
           "1:b"s,                         //
           "2:4\xf0\x9f\x98\x80"s,         // the length splits a surrogate pair
           "2:4\xff"s,                     // invalid UTF-8
           "99999999999:4"s,               // more digits than any body holds
           "2:4\xc3"s,                     // a cut-off sequence
       }) {
    EXPECT_THROW(decode_payload_v3(bad), ProtocolError) << bad;
  }
}

TEST(engine_io_v3, binary_payload_decodes_text_and_binary_packets) {
  // As a browser client sends it: kind byte, length digits as bytes, 255, packet.
  expect_packets(decode_binary_payload_v3("\x00\x01\xff" "2"s), {{EioType::ping, false, ""}}, "ping");
  expect_packets(decode_binary_payload_v3("\x00\x03\xff" "4\xc3\xa9"
                                          "\x01\x01\x01\xff\x04" "0123456789"s),
                 {{EioType::message, false, "\xc3\xa9"}, {EioType::message, true, "0123456789"}}, "text and binary");
  for (const std::string& bad : {
           ""s,
           "\x02\x01\xff" "2"s,       // kind neither text nor binary
           "\x00\x01" "2"s,           // no 255 after the length
           "\x00\xff" "2"s,           // no length digits
           "\x00\x0a\xff" "2"s,       // a "digit" above 9
           "\x00\x02\xff" "2"s,       // shorter than its length
           "\x00\x00\xff"s,           // an empty text packet
           "\x01\x00\xff"s,           // an empty binary packet
           "\x01\x02\xff\x02\x00"s,   // a binary packet that is not a message
           "\x00\x01\xff\xff"s,       // invalid UTF-8 in a text packet
           "\x00\x01\xff" "9"s,       // unknown packet type
       }) {
    EXPECT_THROW(decode_binary_payload_v3(bad), ProtocolError) << testing::PrintToString(bad);
  }
}

TEST(engine_io_v3, websocket_messages) {
  struct Case {
    std::string text;
    Expected packet;
  };
  for (const Case& c : {Case{"2probe", {EioType::ping, false, "probe"}}, Case{"5", {EioType::upgrade, false, ""}},
                        Case{"42[\"a\"]", {EioType::message, false, "2[\"a\"]"}},
                        Case{"b4AAEC", {EioType::message, true, "\x00\x01\x02"s}}}) {
    expect_packets({decode_text_packet_v3(c.text)}, {c.packet}, c.text);
  }
  for (const std::string& bad : {""s, "7"s, "b"s, "b2AAEC"s, "b4*"s}) {
    EXPECT_THROW(decode_text_packet_v3(bad), ProtocolError) << bad;
  }
  expect_packets({decode_binary_packet_v3("\x04\x00\xff"s)}, {{EioType::message, true, "\x00\xff"s}}, "binary frame");
  expect_packets({decode_binary_packet_v3("\x04"s)}, {{EioType::message, true, ""}}, "empty binary frame");
  for (const std::string& bad : {""s, "\x02\x00"s, "4\x00"s}) {
    EXPECT_THROW(decode_binary_packet_v3(bad), ProtocolError) << testing::PrintToString(bad);
  }
  EXPECT_EQ(encode_binary_frame_v3("\x00\x01"s), "\x04\x00\x01"s);
}

TEST(engine_io_v3, text_payload_encoding_round_trips) {
  std::string out;
  append_payload_packet_v3(out, "40", false);
  append_payload_packet_v3(out, "42[\"n\",\"\xc3\xa9\xf0\x9f\x98\x80\"]", false);
  append_payload_packet_v3(out, "\x01\x02\x03", true);
  append_payload_packet_v3(out, "3", false);
  EXPECT_EQ(out, "2:40" "13:42[\"n\",\"\xc3\xa9\xf0\x9f\x98\x80\"]" "6:b4AQID" "1:3");
  expect_packets(decode_payload_v3(out),
                 {{EioType::message, false, "0"},
                  {EioType::message, false, "2[\"n\",\"\xc3\xa9\xf0\x9f\x98\x80\"]"},
                  {EioType::message, true, "\x01\x02\x03"},
                  {EioType::pong, false, ""}},
                 out);
}

TEST(engine_io_v3, binary_payload_encoding_matches_the_client_form) {
  std::string out;
  append_binary_payload_packet_v3(out, "461-3[{\"_placeholder\":true,\"num\":0}]", false);
  append_binary_payload_packet_v3(out, "\x01\x02\x03", true);
  // Byte for byte what the reference server sends for this ack and its attachment.
  EXPECT_EQ(out, "\x00\x03\x06\xff" "461-3[{\"_placeholder\":true,\"num\":0}]" "\x01\x04\xff\x04\x01\x02\x03"s);
  expect_packets(decode_binary_payload_v3(out),
                 {{EioType::message, false, "61-3[{\"_placeholder\":true,\"num\":0}]"},
                  {EioType::message, true, "\x01\x02\x03"}},
                 "round trip");
  std::string long_one;
  append_binary_payload_packet_v3(long_one, std::string(1234, 'x'), true);
  EXPECT_EQ(long_one.substr(0, 7), "\x01\x01\x02\x03\x05\xff\x04"s);
}

TEST(engine_io_v3, handshake_has_no_max_payload) {
  EXPECT_EQ(handshake_json_v3("S", true, std::chrono::milliseconds(25000), std::chrono::milliseconds(20000)),
            R"({"sid":"S","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":20000})");
  EXPECT_EQ(handshake_json_v3("S", false, std::chrono::milliseconds(300), std::chrono::milliseconds(200)),
            R"({"sid":"S","upgrades":[],"pingInterval":300,"pingTimeout":200})");
}

}  // namespace
}  // namespace zs::socketio
