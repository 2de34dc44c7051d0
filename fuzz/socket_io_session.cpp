// Sessions of the Socket.IO server as their transports feed them: three joined sessions (the
// third speaks Engine.IO 3) receive WebSocket messages and polling bodies, binary packets with
// their attachments among them, and end in the ways a session ends. After every step the bytes
// held for incomplete binary packets stay within their bounds and add up; at the end nothing
// is held.
//
// Input: records separated by 0x1F, each an operation letter, a session digit 0-2 and data:
//   t  text WebSocket message          b  binary WebSocket message
//   p  polling body (text)             o  polling body (application/octet-stream)
//   c  transport error                 d  the server's disconnect
//   x  the client's close packet       n  a new joined session in its place (data "3": v3)
//   w  the loop runs: packets still incomplete have passed their time limit (0 here)
//   s  server shutdown (every session closed)
// Bounds are small (payload 160 B, all sessions 400 B) so that inputs of a few hundred bytes
// reach them.
#include "fuzz_support.hpp"

#include "socketio/engine_io_packet.hpp"
#include "socketio/server.hpp"
#include "socketio/server_impl.hpp"

#include <boost/asio/io_context.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zs::socketio;

constexpr std::size_t kPayload = 160;
constexpr std::size_t kAllPending = 400;

Options bounds() {
  Options o;
  o.max_payload = kPayload;
  o.max_pending_binary_bytes = kAllPending;
  o.binary_packet_timeout = std::chrono::milliseconds(0);
  return o;
}

struct World {
  std::size_t uploads = 0;
  boost::asio::io_context io;
  Server sio{io, bounds()};
  std::array<std::shared_ptr<Session>, 3> sessions;
  std::vector<std::shared_ptr<Session>> ended;  // kept to check they hold nothing

  World() {
    // Any event: a binary argument that arrives is at most one payload.
    sio.on_event("upload", [this](const std::string&, const zs::Json& args) -> std::optional<zs::Json> {
      for (const auto& a : args)
        if (a.is_binary()) ZS_FUZZ_CHECK(a.get_binary().size() <= kPayload);
      ++uploads;
      return std::nullopt;
    });
    for (std::size_t i = 0; i < sessions.size(); ++i) open(i, i == 2 ? 3 : 4);
  }

  Server::Impl& impl() { return sio.impl(); }

  void open(std::size_t i, int eio) {
    if (sessions[i]) ended.push_back(std::move(sessions[i]));
    auto s = impl().create_session(Transport::polling, "127.0.0.1");
    if (eio == 3) {
      impl().use_eio3(*s, false);
      impl().join(*s, zs::Json::object());
    } else {
      impl().handle_packet(*s, EioType::message, "0", false);
    }
    sessions[i] = std::move(s);
  }

  // As the WebSocket reader and the POST handler do: a ProtocolError closes the session.
  template <typename Feed>
  void guarded(Session& s, Feed feed) {
    try {
      feed();
    } catch (const ProtocolError&) {
      if (s.open) impl().close(s, reason::parse_error, CloseMode::error);
    }
  }

  void ws_message(Session& s, std::string_view msg, bool text) {
    if (msg.size() > kPayload) {
      // Refused as it is read.
      impl().close(s, reason::transport_error, CloseMode::error);
      return;
    }
    guarded(s, [&] {
      if (s.eio == 3) {
        const EioPacket p = text ? decode_text_packet_v3(msg) : decode_binary_packet_v3(msg);
        impl().handle_packet(s, p.type, p.data, p.binary);
      } else if (text) {
        const EioPacketView p = decode_text_packet(msg);
        impl().handle_packet(s, p.type, p.data, false);
      } else {
        impl().handle_packet(s, EioType::message, msg, true);
      }
    });
  }

  void post(Session& s, std::string_view body, bool octets) {
    if (body.size() > kPayload) {
      // Refused before it is read, and the session with it.
      impl().close(s, reason::transport_error, CloseMode::error);
      return;
    }
    if (octets && s.eio != 3) {
      impl().close(s, reason::parse_error, CloseMode::error);
      return;
    }
    guarded(s, [&] {
      const auto packets = s.eio != 3 ? decode_payload(body) : octets ? decode_binary_payload_v3(body) : decode_payload_v3(body);
      for (const auto& p : packets) {
        if (!s.open) break;
        impl().handle_packet(s, p.type, p.data, p.binary);
      }
    });
  }

  void check() {
    std::size_t sum = 0;
    const auto one = [&](const Session& s) {
      ZS_FUZZ_CHECK(s.binary_bytes <= kPayload);
      if (!s.open) ZS_FUZZ_CHECK(s.binary_bytes == 0 && !s.pending_binary);
      if (!s.pending_binary) {
        ZS_FUZZ_CHECK(s.binary_bytes == 0 && s.attachments.empty());
      } else {
        ZS_FUZZ_CHECK(s.binary_bytes >= s.pending_binary->size());
        ZS_FUZZ_CHECK(s.attachments.size() < s.attachments_awaited);
      }
      sum += s.binary_bytes;
    };
    for (const auto& s : sessions) one(*s);
    for (const auto& s : ended) one(*s);
    ZS_FUZZ_CHECK(sum == sio.pending_binary_bytes());
    ZS_FUZZ_CHECK(sum <= kAllPending);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = zs::fuzz::as_text(data, size);
  World world;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\x1f', start), input.size());
    const std::string_view record = input.substr(start, end - start);
    start = end + 1;
    if (record.size() < 2 || record[1] < '0' || record[1] > '2') continue;
    const std::size_t i = static_cast<std::size_t>(record[1] - '0');
    const std::string_view rest = record.substr(2);
    Session& s = *world.sessions[i];
    const bool open = s.open && s.server;
    switch (record[0]) {
      case 't': if (open) world.ws_message(s, rest, true); break;
      case 'b': if (open) world.ws_message(s, rest, false); break;
      case 'p': if (open) world.post(s, rest, false); break;
      case 'o': if (open) world.post(s, rest, true); break;
      case 'c': if (open) world.impl().close(s, reason::transport_error, CloseMode::silent); break;
      case 'x': if (open) world.guarded(s, [&] { world.impl().handle_packet(s, EioType::close, "", false); }); break;
      case 'd': if (s.joined) world.sio.disconnect(s.sio_sid); break;
      case 'n': world.open(i, rest == "3" ? 3 : 4); break;
      case 'w': world.io.poll(); world.io.restart(); break;
      case 's': world.sio.close_all(); break;
      default: break;
    }
    world.check();
  }
  world.sio.close_all();
  world.io.poll();
  world.check();
  ZS_FUZZ_CHECK(world.sio.pending_binary_bytes() == 0);
  return 0;
}
