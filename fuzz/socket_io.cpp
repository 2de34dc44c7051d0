// Socket.IO packet decoding as a session meets it: a packet text, then, for a binary event or
// acknowledgement, its attachments. Input: the packet text, then each attachment's raw bytes
// after a 0x1E byte. What decodes is encoded again the way the server answers, and an event
// without attachments reads back the same.
#include "fuzz_support.hpp"

#include "json/json.hpp"
#include "socketio/socket_io_packet.hpp"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zs::socketio;
  const std::string_view input = zs::fuzz::as_text(data, size);

  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\x1e', start);
    parts.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  SioPacket packet;
  try {
    packet = decode_sio(parts[0]);
  } catch (const ProtocolError&) {
    return 0;
  }
  ZS_FUZZ_CHECK(packet.attachments <= kMaxAttachments);
  ZS_FUZZ_CHECK(packet.attachments == 0 || packet.type == SioType::binary_event || packet.type == SioType::binary_ack);
  ZS_FUZZ_CHECK(!packet.nsp.empty() && packet.nsp[0] == '/');

  if (packet.data) {
    const std::string wire = zs::json::to_wire(*packet.data);
    ZS_FUZZ_CHECK(!wire.empty());
    if (packet.type == SioType::event && packet.attachments == 0 && packet.data->front().is_string()) {
      const std::string event = packet.data->front().get<std::string>();
      zs::Json args = zs::Json::array();
      for (std::size_t i = 1; i < packet.data->size(); ++i) args.push_back((*packet.data)[i]);
      std::size_t name_end = 0;
      const std::string text = encode_event_args(event, args, &name_end);
      ZS_FUZZ_CHECK(text.starts_with("42[") && name_end > 3 && name_end <= text.size());
      const SioPacket back = decode_sio(std::string_view(text).substr(1));
      ZS_FUZZ_CHECK(back.type == SioType::event && back.data && *back.data == *packet.data);
    }
    if (packet.ack_id) (void)encode_ack(*packet.ack_id, *packet.data);
  }

  if (packet.attachments > 0 && parts.size() > packet.attachments) {
    std::vector<std::string> attachments(parts.begin() + 1, parts.begin() + 1 + static_cast<std::ptrdiff_t>(packet.attachments));
    try {
      fill_placeholders(*packet.data, attachments);
      (void)zs::json::to_wire(*packet.data);
    } catch (const ProtocolError&) {
    }
  }
  return 0;
}
