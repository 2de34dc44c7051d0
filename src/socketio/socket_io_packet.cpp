/*
 * Translates between Socket.IO packet text and SioPacket. Decoding reads the fields from left to
 * right, parses the rest as JSON and checks its shape, throwing ProtocolError on bad input, so
 * that dispatch can use the payload unchecked. For binary packets, fill_placeholders then moves
 * the attachments into the decoded JSON. The encoders build text that already starts with the
 * Engine.IO message digit 4, whereas decoding expects it removed.
 */
#include "socketio/socket_io_packet.hpp"

#include <array>

namespace zs::socketio {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// dispatch dereferences data and takes its front element without testing, which relies on events
// having a non-empty array here. A CONNECT may come without a payload; on_message then substitutes
// an empty object.
void check_shape(const SioPacket& p) {
  const auto& d = p.data;
  switch (p.type) {
    case SioType::connect:
      if (d && !d->is_object()) throw ProtocolError("CONNECT payload must be an object");
      break;
    case SioType::disconnect:
      if (d) throw ProtocolError("DISCONNECT carries no payload");
      break;
    case SioType::event:
    case SioType::binary_event: {
      if (!d || !d->is_array() || d->empty()) throw ProtocolError("EVENT payload must be a non-empty array");
      const Json& name = d->front();
      if (name.is_string()) {
        if (is_reserved_event(name.get_ref<const std::string&>())) throw ProtocolError("reserved event name");
      } else if (!name.is_number()) {
        // Numeric names are allowed; dispatch looks them up by their JSON text, so 7 finds the
        // handler named "7".
        throw ProtocolError("event name must be a string or a number");
      }
      break;
    }
    case SioType::ack:
    case SioType::binary_ack:
      if (!d || !d->is_array()) throw ProtocolError("ACK payload must be an array");
      break;
    case SioType::connect_error:
      if (!d || !(d->is_object() || d->is_string())) throw ProtocolError("CONNECT_ERROR payload must be an object or a string");
      break;
  }
}

void open_event(std::string& out, std::string_view event, std::size_t* name_end) {
  out += "42[";
  json::append_string(out, event);
  if (name_end) *name_end = out.size();
}

}  // namespace

bool is_reserved_event(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kReserved = {
      "connect", "connect_error", "disconnect", "disconnecting", "newListener", "removeListener"};
  for (const auto r : kReserved)
    if (name == r) return true;
  return false;
}

// For example, `51-/chat,12["a"]` yields type 5, one attachment, namespace /chat, ack id 12 and
// the array as data.
SioPacket decode_sio(std::string_view text) {
  if (text.empty()) throw ProtocolError("empty Socket.IO packet");
  if (text[0] < '0' || text[0] > '6') throw ProtocolError("unknown Socket.IO packet type");
  SioPacket p;
  p.type = static_cast<SioType>(text[0] - '0');
  std::size_t i = 1;

  if (p.type == SioType::binary_event || p.type == SioType::binary_ack) {
    const std::size_t dash = text.find('-', i);
    // One or two digits must precede the dash, so the count cannot overflow, and a dash found
    // later in the payload is refused.
    if (dash == std::string_view::npos || dash == i || dash - i > 2) throw ProtocolError("bad attachment count");
    std::size_t count = 0;
    for (std::size_t k = i; k < dash; ++k) {
      if (!is_digit(text[k])) throw ProtocolError("bad attachment count");
      count = count * 10 + static_cast<std::size_t>(text[k] - '0');
    }
    if (count > kMaxAttachments) throw ProtocolError("too many attachments");
    p.attachments = count;
    i = dash + 1;
  }

  // Without a comma the namespace takes the whole rest: `0/admin` has no payload.
  if (i < text.size() && text[i] == '/') {
    const std::size_t comma = text.find(',', i);
    if (comma == std::string_view::npos) {
      p.nsp.assign(text.substr(i));
      i = text.size();
    } else {
      p.nsp.assign(text.substr(i, comma - i));
      i = comma + 1;
    }
  }

  // Digits here can only be an ack id, since check_shape accepts no payload that is a bare number.
  if (i < text.size() && is_digit(text[i])) {
    std::uint64_t id = 0;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) {
      // Fifteen digits fit easily in 64 bits, so the multiplication below cannot wrap. Leading
      // zeros count too.
      if (++digits > 15) throw ProtocolError("ack id too long");
      id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
      ++i;
    }
    p.ack_id = id;
  }

  if (i < text.size()) {
    try {
      p.data = json::parse(text.substr(i));
    } catch (const json::TooDeep& e) {
      // Refused as it is read: nothing that deep is built, copied or walked.
      throw ProtocolError(e.what());
    } catch (const std::exception& e) {
      throw ProtocolError(std::string("invalid JSON: ") + e.what());
    }
  }
  check_shape(p);
  return p;
}

namespace {

void fill(Json& data, std::vector<std::string>& attachments, std::vector<bool>& used) {
  if (data.is_object()) {
    const auto ph = data.find("_placeholder");
    if (ph != data.end() && ph->is_boolean() && ph->get<bool>()) {
      const auto num = data.find("num");
      if (num == data.end() || !num->is_number_unsigned() || num->get<std::size_t>() >= attachments.size())
        throw ProtocolError("placeholder without attachment");
      // The index is copied because replacing data below destroys the object that num and ph point
      // into; for the same reason the function returns right after.
      const std::size_t i = num->get<std::size_t>();
      // Each attachment has one place: a packet naming one attachment many times would
      // have it copied as often.
      if (used[i]) throw ProtocolError("attachment placed twice");
      used[i] = true;
      std::string bytes = std::move(attachments[i]);
      attachments[i] = std::string();
      data = Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
      return;
    }
    for (auto& [k, v] : data.items()) fill(v, attachments, used);
  } else if (data.is_array()) {
    for (auto& v : data) fill(v, attachments, used);
  }
}

}  // namespace

// Consumes the attachments: each one placed leaves an empty string behind. One that no placeholder
// names stays in the vector.
void fill_placeholders(Json& data, std::vector<std::string>& attachments) {
  std::vector<bool> used(attachments.size(), false);
  fill(data, attachments, used);
}

std::string encode_connect_ok(std::string_view sio_sid) {
  std::string out = R"(40{"sid":)";
  json::append_string(out, sio_sid);
  out += '}';
  return out;
}

// The root namespace is left out, while /admin gives `44/admin,` before the JSON object.
std::string encode_connect_error(std::string_view nsp, std::string_view message) {
  std::string out = "44";
  if (nsp != "/") {
    out += nsp;
    out += ',';
  }
  out += R"({"message":)";
  json::append_string(out, message);
  out += '}';
  return out;
}

std::string encode_disconnect() { return "41"; }

std::string encode_event(std::string_view event, const Json& data, std::size_t* name_end) {
  std::string out;
  open_event(out, event, name_end);
  out += ',';
  json::append_wire(out, data);
  out += ']';
  return out;
}

// Spreads the array, where encode_event would send it as a single argument: [1,2] for event e
// becomes `42["e",1,2]`, and an empty array gives `42["e"]`.
std::string encode_event_args(std::string_view event, const Json& args, std::size_t* name_end) {
  if (!args.is_array()) return encode_event(event, args, name_end);
  std::string out;
  open_event(out, event, name_end);
  for (const auto& a : args) {
    out += ',';
    json::append_wire(out, a);
  }
  out += ']';
  return out;
}

// The id directly follows the type digits: id 7 with [5] gives `437[5]`, and so does a bare 5,
// which is wrapped.
std::string encode_ack(std::uint64_t id, const Json& args) {
  std::string out = "43";
  out += std::to_string(id);
  if (args.is_array()) {
    json::append_wire(out, args);
  } else {
    out += '[';
    json::append_wire(out, args);
    out += ']';
  }
  return out;
}

}  // namespace zs::socketio
