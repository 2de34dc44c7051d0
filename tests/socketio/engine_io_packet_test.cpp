#include "socketio/engine_io_packet.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zs::socketio {
namespace {

TEST(engine_io_packet, payload_splits_on_record_separator) {
  // The literals are split after \x1e because the hex escape would otherwise swallow the digit or
  // b that follows.
  const auto packets = decode_payload("4abc\x1e" "2\x1e" "4xyz\x1e" "bAAECAw==");
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].type, EioType::message);
  EXPECT_EQ(packets[0].data, "abc");
  EXPECT_EQ(packets[1].type, EioType::ping);
  EXPECT_EQ(packets[1].data, "");
  EXPECT_EQ(packets[2].data, "xyz");
  EXPECT_TRUE(packets[3].binary);
  EXPECT_EQ(packets[3].data, std::string("\x00\x01\x02\x03", 4));
}

TEST(engine_io_packet, payload_rejects_bad_parts) {
  // A leading, trailing or doubled separator leaves an empty part, which is refused just as an
  // empty body is.
  for (const std::string body : {"", "4a\x1e", "\x1e" "4a", "4a\x1e\x1e" "4b", "7", "x", "4a\x1e" "9", "b@@@@"}) {
    EXPECT_THROW(decode_payload(body), ProtocolError) << body;
  }
}

TEST(engine_io_packet, text_packet_type_and_data) {
  const auto p = decode_text_packet("2probe");
  EXPECT_EQ(p.type, EioType::ping);
  EXPECT_EQ(p.data, "probe");
  EXPECT_THROW(decode_text_packet(""), ProtocolError);
  EXPECT_THROW(decode_text_packet("7x"), ProtocolError);
  EXPECT_THROW(decode_text_packet("b"), ProtocolError);
}

TEST(engine_io_packet, base64_skips_whitespace_and_line_breaks) {
  const std::string bytes(100, '\xAB');
  const std::string encoded = base64_encode(bytes);
  // Built by appending: GCC 12 takes an insert into the middle for an overlapping copy (-Wrestrict).
  const std::string wrapped = encoded.substr(0, 76) + "\n" + encoded.substr(76) + "\n";
  EXPECT_EQ(base64_decode(wrapped), bytes);
  EXPECT_EQ(base64_decode(" AA EC\r\nAw== "), std::string("\x00\x01\x02\x03", 4));
}

TEST(engine_io_packet, base64_round_trip_and_errors) {
  struct Case {
    std::string bytes, text;
  };
  // The last case yields / characters, which pins the standard alphabet; Zm-v below is refused for
  // its URL-safe character.
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"\xff\xfe\xfd", "//79"}}) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
  for (const std::string bad : {"Zg=", "Z", "Zg==Zg==", "Zm9v=", "Zm-v", "Z===", "Zg*="}) {
    EXPECT_THROW(base64_decode(bad), ProtocolError) << bad;
  }
}

TEST(engine_io_packet, payload_encoding_joins_text_and_base64) {
  std::string out;
  append_payload_packet(out, "40", false);
  append_payload_packet(out, std::string("\x00\x01\x02\x03", 4), true);
  append_payload_packet(out, "2", false);
  // The separator stands between packets only, since a trailing one would be refused on decoding.
  EXPECT_EQ(out, "40\x1e" "bAAECAw==\x1e" "2");
}

TEST(engine_io_packet, sid_is_20_url_safe_characters) {
  SidBytes bytes{};
  // The first byte, 0xF8, starts with the bits 111110, or 62, which the URL-safe alphabet writes
  // as a hyphen.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xF8 + i);
  const std::string sid = encode_sid(bytes);
  ASSERT_EQ(sid.size(), 20u);
  EXPECT_EQ(sid.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_NE(sid.find_first_of("-_"), std::string::npos);
  EXPECT_NE(encode_sid(random_sid_bytes()), encode_sid(random_sid_bytes()));
}

TEST(engine_io_packet, handshake_keys_in_order) {
  EXPECT_EQ(handshake_json("S", true, std::chrono::milliseconds(25000), std::chrono::milliseconds(20000), 1000000),
            R"({"sid":"S","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
  EXPECT_EQ(handshake_json("S", false, std::chrono::milliseconds(300), std::chrono::milliseconds(200), 10),
            R"({"sid":"S","upgrades":[],"pingInterval":300,"pingTimeout":200,"maxPayload":10})");
}

}  // namespace
}  // namespace zs::socketio
