// Engine.IO decoding: one WebSocket text message, a polling POST body, and base64. What decodes
// must go back out in payload form and read back the same.
#include "fuzz_support.hpp"

#include "socketio/engine_io_packet.hpp"

#include <string>
#include <vector>

namespace zs::socketio {
namespace {

// Compares the sizes first, so that indexing `b` with a position from `a` stays in range.
bool same(const std::vector<EioPacket>& a, const std::vector<EioPacket>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].binary != b[i].binary || a[i].data != b[i].data) return false;
  }
  return true;
}

}  // namespace
}  // namespace zs::socketio

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zs::socketio;
  const std::string_view input = zs::fuzz::as_text(data, size);

  try {
    const EioPacketView packet = decode_text_packet(input);
    ZS_FUZZ_CHECK(static_cast<int>(packet.type) <= 6);
    // Relies on empty input being rejected with ProtocolError: substr(1) on an empty view throws
    // out_of_range, which the handler below does not catch.
    ZS_FUZZ_CHECK(packet.data == input.substr(1));
  } catch (const ProtocolError&) {
  }

  // Each decoder has its own try block, so input that one rejects still reaches the next.
  try {
    const std::vector<EioPacket> packets = decode_payload(input);
    ZS_FUZZ_CHECK(!packets.empty());
    std::string again;
    for (const EioPacket& p : packets) {
      if (p.binary) {
        ZS_FUZZ_CHECK(p.type == EioType::message);
        append_payload_packet(again, p.data, true);
      } else {
        // A text packet's data lacks its type digit, so the digit goes back in front: type 4 with
        // "hi" becomes "4hi". Binary data goes in as it is, with the flag set.
        append_payload_packet(again, std::string(1, static_cast<char>('0' + static_cast<int>(p.type))) + p.data, false);
      }
    }
    ZS_FUZZ_CHECK(same(decode_payload(again), packets));
  } catch (const ProtocolError&) {
  }

  try {
    const std::string bytes = base64_decode(input);
    // Compares decoded bytes, not base64 text, so the input need not be spelled as the encoder
    // would write it.
    ZS_FUZZ_CHECK(base64_decode(base64_encode(bytes)) == bytes);
  } catch (const ProtocolError&) {
  }
  // Outside any try block, because arbitrary bytes must encode and decode again. Padding keeps the
  // length a multiple of four: one byte gives 4 characters, four bytes give 8.
  const std::string encoded = base64_encode(input);
  ZS_FUZZ_CHECK(encoded.size() % 4 == 0);
  ZS_FUZZ_CHECK(base64_decode(encoded) == input);
  return 0;
}
