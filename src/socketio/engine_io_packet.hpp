// Engine.IO packets as text: one type digit and its data. In v4, polling bodies join packets
// with the record separator 0x1E and binary messages travel there as 'b' + base64; v3 (the
// clients of Socket.IO 2.x) frames them by length instead, see below. Pure functions over
// text; malformed input throws ProtocolError.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zs::socketio {

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class EioType : std::uint8_t { open = 0, close = 1, ping = 2, pong = 3, message = 4, upgrade = 5, noop = 6 };

struct EioPacket {
  EioType type = EioType::message;
  bool binary = false;  // a binary message: data holds the raw bytes
  std::string data;     // text after the type digit
};

// A packet that points into the text it was decoded from.
struct EioPacketView {
  EioType type = EioType::message;
  std::string_view data;
};

inline constexpr char kRecordSeparator = '\x1e';

// One text WebSocket message: a digit 0-6, then data.
EioPacketView decode_text_packet(std::string_view text);

// A polling POST body. Every part must be non-empty and start with 'b' or a digit 0-6.
std::vector<EioPacket> decode_payload(std::string_view body);

// Appends one packet in payload form (text unchanged, binary as 'b' + base64), preceded by the
// separator unless `out` is empty.
void append_payload_packet(std::string& out, std::string_view packet, bool binary);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// Skips whitespace and line breaks; throws ProtocolError on any other character or bad length.
std::string base64_decode(std::string_view text);

using SidBytes = std::array<std::uint8_t, 15>;
// base64url without padding: 20 characters of A-Z a-z 0-9 - _.
std::string encode_sid(const SidBytes& bytes);
// 15 bytes from the system's cryptographic source (std::random_device reads the OS generator
// on Linux and on mingw-w64).
SidBytes random_sid_bytes();

// The open packet's data, keys in the order clients expect.
std::string handshake_json(std::string_view sid, bool offer_websocket, std::chrono::milliseconds ping_interval,
                           std::chrono::milliseconds ping_timeout, std::size_t max_payload);

// ---- Engine.IO v3 ----
//
// Text polling body: each packet as "<length>:<packet>", the length in UTF-16 code units (the
// length of the packet as a JavaScript string); a binary message there is "b4" + base64.
// Binary polling body (Content-Type application/octet-stream, for clients that did not ask for
// b64): per packet one byte 0 (text, UTF-8) or 1 (binary), the decimal digits of its byte
// length as bytes 0-9, the byte 255, then the packet; a binary packet starts with its type byte.
// WebSocket: text packets as in v4; a binary message is a binary frame whose first byte is the
// type (4), or, for b64 clients, a text frame "b4" + base64.

// UTF-16 code units of UTF-8 text (a four-byte sequence counts two). Throws ProtocolError on
// text that is not well-formed UTF-8.
std::size_t utf16_length(std::string_view utf8);

std::vector<EioPacket> decode_payload_v3(std::string_view body);
std::vector<EioPacket> decode_binary_payload_v3(std::string_view body);
// One WebSocket message.
EioPacket decode_text_packet_v3(std::string_view text);
EioPacket decode_binary_packet_v3(std::string_view bytes);

// Appends one packet in text payload form (binary as "b4" + base64).
void append_payload_packet_v3(std::string& out, std::string_view packet, bool binary);
// Appends one packet in binary payload form.
void append_binary_payload_packet_v3(std::string& out, std::string_view packet, bool binary);
// A binary message as a WebSocket frame: the type byte, then the bytes.
std::string encode_binary_frame_v3(std::string_view bytes);

// The v3 open packet's data: v3 clients know no maxPayload.
std::string handshake_json_v3(std::string_view sid, bool offer_websocket, std::chrono::milliseconds ping_interval,
                              std::chrono::milliseconds ping_timeout);

}  // namespace zs::socketio
