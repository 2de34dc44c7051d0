// Socket.IO v5 packets: <type>[<attachments>-][<namespace>,][<ack id>][<JSON>]. Decoding
// checks the JSON shape each type allows; encoders return the whole Engine.IO message text
// ('4' + packet) so it can go to the wire as it is.
#pragma once

#include "json/json.hpp"
#include "socketio/engine_io_packet.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs::socketio {

enum class SioType : std::uint8_t {
  connect = 0,
  disconnect = 1,
  event = 2,
  ack = 3,
  connect_error = 4,
  binary_event = 5,
  binary_ack = 6,
};

inline constexpr std::size_t kMaxAttachments = 10;

struct SioPacket {
  SioType type = SioType::event;
  std::size_t attachments = 0;
  std::string nsp = "/";
  std::optional<std::uint64_t> ack_id;
  std::optional<Json> data;  // absent when the packet carries no JSON
};

// Throws ProtocolError on a packet the server must not accept (unknown type, bad attachment
// count, invalid JSON, a payload of the wrong shape, a reserved event name).
SioPacket decode_sio(std::string_view text);

bool is_reserved_event(std::string_view name);

// Replaces {"_placeholder":true,"num":i} by the binary value of attachments[i], moving the
// bytes out of `attachments`. Throws ProtocolError for a placeholder without its attachment
// or one whose attachment was placed already.
void fill_placeholders(Json& data, std::vector<std::string>& attachments);

// Engine.IO message texts.
std::string encode_connect_ok(std::string_view sio_sid);
std::string encode_connect_error(std::string_view nsp, std::string_view message);
std::string encode_disconnect();
// `42["event",data]`; name_end receives the offset just past the quoted event name, so
// text.substr(3, name_end - 3) identifies the event.
std::string encode_event(std::string_view event, const Json& data, std::size_t* name_end = nullptr);
// `42["event",a,b,...]` from an array of arguments (a non-array counts as one argument).
std::string encode_event_args(std::string_view event, const Json& args, std::size_t* name_end = nullptr);
// `43<id>[...]` with the array's elements as the acknowledgement's arguments.
std::string encode_ack(std::uint64_t id, const Json& args);

}  // namespace zs::socketio
