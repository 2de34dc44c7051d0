/*
 * Parses received Engine.IO bodies and messages into packets, and builds the bodies, session ids
 * and handshake JSON sent in return. A payload decoder finds where each packet ends, then passes
 * text packets to a single-packet decoder that checks and strips the type. Decoding is all or
 * nothing: a throw on one bad packet discards those already parsed. The append functions add one
 * packet to the caller's string, so a polling body grows by repeated calls. Apart from the random
 * device, no state outlives a call.
 */
#include "socketio/engine_io_packet.hpp"

#include "json/utf8.hpp"

#include <random>

namespace zs::socketio {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Knows only the standard alphabet: '-' and '_' give -1, so base64url text is refused by
// base64_decode.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; }

// Appends to `out` without clearing it. Three bytes become four symbols; a tail of one or two
// bytes becomes two or three, filled up to four with '=' when `pad` is set. The single byte 0x41
// gives indexes 16 and 16, so "QQ==" padded or "QQ" unpadded.
void encode_b64(std::string& out, const unsigned char* p, std::size_t n, const char* alphabet, bool pad) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned v = (unsigned{p[i]} << 16) | (unsigned{p[i + 1]} << 8) | p[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (n - i == 1) {
    const unsigned v = unsigned{p[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (n - i == 2) {
    const unsigned v = (unsigned{p[i]} << 16) | (unsigned{p[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// More digits than any body the server reads could need.
constexpr std::size_t kMaxLengthDigits = 10;

// UTF-16 code units of `text`. Strict: malformed UTF-8 throws. Lenient (for text the server
// writes, which its JSON writer keeps well-formed): a stray byte counts as one unit, as a
// decoder that replaces it by U+FFFD would count it.
std::size_t count_utf16(std::string_view text, bool strict) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // as ASCII.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++units;
      ++i;
      continue;
    }
    const std::optional<char32_t> cp = utf8::decode(text, i);
    if (!cp) {
      if (strict) throw ProtocolError("invalid UTF-8");
      ++units;
      ++i;
      continue;
    }
    // Characters above U+FFFF take a surrogate pair in UTF-16, hence two units.
    units += *cp > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace

EioPacketView decode_text_packet(std::string_view text) {
  if (text.empty()) throw ProtocolError("empty packet");
  const char c = text[0];
  if (c < '0' || c > '6') throw ProtocolError("unknown packet type");
  // The returned data still points into `text`, so callers that keep a packet copy it into a
  // string.
  return {static_cast<EioType>(c - '0'), text.substr(1)};
}

std::vector<EioPacket> decode_payload(std::string_view body) {
  std::vector<EioPacket> packets;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find(kRecordSeparator, start);
    // An empty body, two adjacent separators or a trailing separator all produce an empty part
    // here, which is rejected. A start equal to body.size() is still valid for substr.
    const std::string_view part = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty()) throw ProtocolError("empty packet in payload");
    if (part[0] == 'b') {
      // No type digit follows the 'b' in this form, so the type is implied; v3 writes "b4"
      // instead.
      packets.push_back({EioType::message, true, base64_decode(part.substr(1))});
    } else {
      const EioPacketView v = decode_text_packet(part);
      packets.push_back({v.type, false, std::string(v.data)});
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return packets;
}

void append_payload_packet(std::string& out, std::string_view packet, bool binary) {
  // An empty `out` is what marks the first packet, so the body must start from an empty string
  // with nothing put in front.
  if (!out.empty()) out += kRecordSeparator;
  if (binary) {
    out += 'b';
    encode_b64(out, reinterpret_cast<const unsigned char*>(packet.data()), packet.size(), kB64, true);
  } else {
    out += packet;
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Exact padded size: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  encode_b64(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kB64, true);
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int bits = 0;
  std::size_t symbols = 0;  // significant characters, padding included
  std::size_t padding = 0;
  for (const char c : text) {
    if (is_space(c)) continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    const int v = b64_value(c);
    // Once a '=' has been seen, only more '=' or whitespace may follow.
    if (v < 0 || padding > 0) throw ProtocolError("invalid base64");
    ++symbols;
    // The accumulator is never masked. At most 12 of its low bits are still needed, and older ones
    // shift out of the unsigned value harmlessly.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Padding may be left out, but if present it must complete a group of four: "QQ==" and "QQ"
  // decode alike, while "QQ=" throws. One symbol left over is refused as well, since its 6 bits
  // can't fill a byte.
  if (padding > 2 || (padding > 0 && symbols % 4 != 0) || symbols % 4 == 1) throw ProtocolError("invalid base64");
  return out;
}

std::string encode_sid(const SidBytes& bytes) {
  std::string out;
  // 15 bytes are five full groups of three, so there is no tail and the result has exactly 20
  // characters.
  out.reserve(20);
  encode_b64(out, bytes.data(), bytes.size(), kB64Url, false);
  return out;
}

SidBytes random_sid_bytes() {
  // One device for the thread that runs the server; each call reads fresh OS randomness.
  static thread_local std::random_device device;
  SidBytes bytes{};
  // Each draw fills three bytes from its low 24 bits. The array size must stay a multiple of
  // three, or the last round would write past the end.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto v = device();
    bytes[i] = static_cast<std::uint8_t>(v);
    bytes[i + 1] = static_cast<std::uint8_t>(v >> 8);
    bytes[i + 2] = static_cast<std::uint8_t>(v >> 16);
  }
  return bytes;
}

std::string handshake_json(std::string_view sid, bool offer_websocket, std::chrono::milliseconds ping_interval,
                           std::chrono::milliseconds ping_timeout, std::size_t max_payload) {
  std::string out;
  out.reserve(128);
  out += R"({"sid":")";
  // The sid is inserted without JSON escaping. The encode_sid alphabet has no quotes or
  // backslashes, so its ids fit as they are.
  out += sid;
  out += offer_websocket ? R"(","upgrades":["websocket"],"pingInterval":)" : R"(","upgrades":[],"pingInterval":)";
  out += std::to_string(ping_interval.count());
  out += R"(,"pingTimeout":)";
  out += std::to_string(ping_timeout.count());
  out += R"(,"maxPayload":)";
  out += std::to_string(max_payload);
  out += '}';
  return out;
}

// ---- Engine.IO v3 ----

std::size_t utf16_length(std::string_view utf8) { return count_utf16(utf8, true); }

EioPacket decode_text_packet_v3(std::string_view text) {
  // Has to come before decode_text_packet, which rejects 'b' as an unknown type.
  if (!text.empty() && text[0] == 'b') {
    if (text.size() < 2 || text[1] != '4') throw ProtocolError("binary packet that is not a message");
    return {EioType::message, true, base64_decode(text.substr(2))};
  }
  const EioPacketView v = decode_text_packet(text);
  return {v.type, false, std::string(v.data)};
}

EioPacket decode_binary_packet_v3(std::string_view bytes) {
  if (bytes.empty()) throw ProtocolError("empty packet");
  // The type here is the byte value 4, not the character '4'.
  if (bytes[0] != static_cast<char>(EioType::message)) throw ProtocolError("binary packet that is not a message");
  return {EioType::message, true, std::string(bytes.substr(1))};
}

std::vector<EioPacket> decode_payload_v3(std::string_view body) {
  if (body.empty()) throw ProtocolError("empty payload");
  std::vector<EioPacket> packets;
  std::size_t i = 0;
  while (i < body.size()) {
    std::uint64_t length = 0;
    std::size_t digits = 0;
    for (; i < body.size() && body[i] != ':'; ++i) {
      // The digit limit also keeps `length` from overflowing: ten digits reach at most
      // 9,999,999,999, well within 64 bits. Leading zeros count towards it.
      if (!is_digit(body[i]) || ++digits > kMaxLengthDigits) throw ProtocolError("bad packet length");
      length = length * 10 + static_cast<std::uint64_t>(body[i] - '0');
    }
    // Catches both a body that ends before the colon and a colon with no digits before it.
    if (i == body.size() || digits == 0) throw ProtocolError("bad packet length");
    const std::size_t start = ++i;
    // The length counts UTF-16 units: walk that many of them through the UTF-8 bytes.
    std::uint64_t units = 0;
    while (units < length) {
      if (i >= body.size()) throw ProtocolError("packet shorter than its length");
      if (static_cast<unsigned char>(body[i]) < 0x80) {
        ++i;
        ++units;
        continue;
      }
      const std::optional<char32_t> cp = utf8::decode(body, i);
      if (!cp) throw ProtocolError("invalid UTF-8");
      units += *cp > 0xFFFF ? 2 : 1;
    }
    // A two-unit character can step over the target: length 1 before an emoji leaves units at 2.
    // Accepting that would shift the start of the next packet.
    if (units != length) throw ProtocolError("packet length splits a character");
    // "0:" is an empty packet, which carries nothing.
    if (i > start) packets.push_back(decode_text_packet_v3(body.substr(start, i - start)));
  }
  return packets;
}

std::vector<EioPacket> decode_binary_payload_v3(std::string_view body) {
  if (body.empty()) throw ProtocolError("empty payload");
  std::vector<EioPacket> packets;
  std::size_t i = 0;
  while (i < body.size()) {
    const auto kind = static_cast<unsigned char>(body[i++]);
    if (kind > 1) throw ProtocolError("bad packet kind");
    std::uint64_t length = 0;
    std::size_t digits = 0;
    while (true) {
      if (i >= body.size()) throw ProtocolError("bad packet length");
      const auto c = static_cast<unsigned char>(body[i++]);
      if (c == 0xFF) break;
      if (c > 9 || ++digits > kMaxLengthDigits) throw ProtocolError("bad packet length");
      length = length * 10 + c;
    }
    if (digits == 0) throw ProtocolError("bad packet length");
    // Compared with the bytes remaining rather than by adding to i, so a huge length can't wrap
    // around. Unlike the text form, this length counts bytes.
    if (length > body.size() - i) throw ProtocolError("packet shorter than its length");
    const std::string_view part = body.substr(i, static_cast<std::size_t>(length));
    i += part.size();
    if (kind == 0) {
      // Called only for its throw on malformed UTF-8; the count is not needed. A zero-length
      // packet passes this check but is then refused by the packet decoder, whereas the text form
      // skips "0:".
      count_utf16(part, true);
      packets.push_back(decode_text_packet_v3(part));
    } else {
      packets.push_back(decode_binary_packet_v3(part));
    }
  }
  return packets;
}

void append_payload_packet_v3(std::string& out, std::string_view packet, bool binary) {
  if (binary) {
    // Padded base64 size plus 2 for "b4". Five bytes give 7 / 3 * 4 + 2 = 10. The encoded packet
    // is pure ASCII, so its characters equal its UTF-16 units.
    out += std::to_string((packet.size() + 2) / 3 * 4 + 2);
    out += ":b4";
    encode_b64(out, reinterpret_cast<const unsigned char*>(packet.data()), packet.size(), kB64, true);
  } else {
    out += std::to_string(count_utf16(packet, false));
    out += ':';
    out += packet;
  }
}

void append_binary_payload_packet_v3(std::string& out, std::string_view packet, bool binary) {
  out += static_cast<char>(binary ? 1 : 0);
  // The length includes the type byte added below for binary; a text packet already carries its
  // type digit. Twelve binary bytes are framed as 1, 1, 3, 255, 4, then the data.
  for (const char d : std::to_string(packet.size() + (binary ? 1 : 0))) out += static_cast<char>(d - '0');
  out += '\xff';
  if (binary) out += static_cast<char>(EioType::message);
  out += packet;
}

std::string encode_binary_frame_v3(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 1);
  out += static_cast<char>(EioType::message);
  out += bytes;
  return out;
}

std::string handshake_json_v3(std::string_view sid, bool offer_websocket, std::chrono::milliseconds ping_interval,
                              std::chrono::milliseconds ping_timeout) {
  std::string out = handshake_json(sid, offer_websocket, ping_interval, ping_timeout, 0);
  // maxPayload is written last, so cutting from its comma removes the placeholder 0 and the
  // closing brace too; the brace is then put back. Moving that field in handshake_json would make
  // this drop whatever follows it.
  out.erase(out.rfind(R"(,"maxPayload":)"));
  out += '}';
  return out;
}

}  // namespace zs::socketio
