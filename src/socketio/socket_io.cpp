// The default namespace on top of an Engine.IO session: CONNECT, DISCONNECT, events and
// acknowledgements.
#include "socketio/server_impl.hpp"

#include <algorithm>

namespace zs::socketio {

void Server::Impl::on_message(Session& s, std::string_view text) {
  if (s.pending_binary) throw ProtocolError("text packet while attachments are awaited");
  SioPacket p = decode_sio(text);
  switch (p.type) {
    case SioType::connect:
      // v3 clients send their query inside the namespace ("/admin?token=x").
      if (s.eio == 3) p.nsp.erase(std::min(p.nsp.find('?'), p.nsp.size()));
      if (p.nsp != "/") {
        send_text(s, encode_connect_error(p.nsp, "Invalid namespace"));
        return;
      }
      if (s.joined) throw ProtocolError("second CONNECT");
      join(s, p.data ? std::move(*p.data) : Json::object());
      return;
    case SioType::disconnect:
      if (p.nsp != "/" || !s.joined) throw ProtocolError("DISCONNECT without CONNECT");
      leave(s, reason::client_disconnect);
      return;
    case SioType::event:
    case SioType::ack:
    case SioType::binary_event:
    case SioType::binary_ack:
      if (p.nsp != "/" || !s.joined) throw ProtocolError("packet before CONNECT");
      if (p.attachments > 0) {
        // Kept as text until its attachments are in: the text's size is what it holds.
        hold_binary_bytes(s, text.size());
        s.pending_binary.emplace(text);
        s.attachments_awaited = p.attachments;
        arm_binary_timer(s);
        return;
      }
      dispatch(s, std::move(p));
      return;
    case SioType::connect_error:
      throw ProtocolError("CONNECT_ERROR from a client");
  }
}

void Server::Impl::on_binary(Session& s, std::string_view bytes) {
  if (!s.pending_binary) throw ProtocolError("binary message that no packet announced");
  hold_binary_bytes(s, bytes.size());
  s.attachments.emplace_back(bytes);
  if (s.attachments.size() < s.attachments_awaited) return;
  SioPacket p = decode_sio(*s.pending_binary);
  {
    std::vector<std::string> attachments = std::move(s.attachments);
    drop_pending_binary(s);
    fill_placeholders(*p.data, attachments);
  }
  dispatch(s, std::move(p));
}

void Server::Impl::hold_binary_bytes(Session& s, std::size_t bytes) {
  if (bytes > opt.max_payload - std::min(s.binary_bytes, opt.max_payload))
    throw ProtocolError("binary packet larger than the payload limit");
  if (bytes > opt.max_pending_binary_bytes - std::min(pending_binary_bytes, opt.max_pending_binary_bytes))
    throw ProtocolError("no room for more attachments");
  s.binary_bytes += bytes;
  pending_binary_bytes += bytes;
}

void Server::Impl::drop_pending_binary(Session& s) {
  pending_binary_bytes -= s.binary_bytes;
  s.binary_bytes = 0;
  if (!s.pending_binary) return;
  s.pending_binary.reset();
  s.attachments_awaited = 0;
  s.attachments.clear();
  s.binary_timer.cancel();
}

void Server::Impl::arm_binary_timer(Session& s) {
  const auto it = sessions.find(s.sid);
  if (it == sessions.end()) return;
  // One timer per session: a new packet moves its expiry, which cancels the wait before.
  s.binary_timer.expires_after(opt.binary_packet_timeout);
  s.binary_timer.async_wait([w = std::weak_ptr<Session>(it->second)](const boost::system::error_code& ec) {
    if (ec) return;
    const auto s = w.lock();
    if (!s || !s->server || !s->open || !s->pending_binary) return;
    // A wait that had already ended when a later packet moved the expiry.
    if (s->binary_timer.expiry() > net::steady_timer::clock_type::now()) return;
    s->server->close(*s, reason::parse_error, CloseMode::error, websocket::close_code::protocol_error);
  });
}

void Server::Impl::join(Session& s, Json auth) {
  s.sio_sid = encode_sid(random_sid_bytes());
  s.joined = true;
  ++s.join_gen;
  if (!s.ever_joined) {
    // No longer one of the sessions waiting for their CONNECT, however it joined: by a CONNECT
    // packet, or (v3) at its handshake, where no message may ever follow.
    s.ever_joined = true;
    s.connect_timer.cancel();
    settle_unjoined(s);
  }
  if (const auto it = sessions.find(s.sid); it != sessions.end()) sockets[s.sio_sid] = it->second;
  // The v3 form of the reply carries no sid.
  send_text(s, s.eio == 3 ? std::string("40") : encode_connect_ok(s.sio_sid));
  if (connect_handler) {
    try {
      connect_handler(s.sio_sid, auth);
    } catch (const std::exception&) {
      // A failing handler does not take the connection down.
    }
  }
}

void Server::Impl::leave(Session& s, std::string_view why) {
  if (!s.joined) return;
  s.joined = false;
  ++s.join_gen;
  drop_pending_binary(s);
  sockets.erase(s.sio_sid);
  const std::string sid = s.sio_sid;
  if (disconnect_handler) {
    try {
      disconnect_handler(sid, why);
    } catch (const std::exception&) {
    }
  }
}

// Relies on the shape checked by decode_sio(): an event's data is a non-empty array. ["move",1,2]
// calls the handler of move with [1,2], and a numeric name 7 is looked up as the text 7. Plain
// handlers are tried first, then those with argument lists, then the asynchronous ones; an event
// without a handler gets no answer.
void Server::Impl::dispatch(Session& s, SioPacket p) {
  // The server asks clients for no acknowledgements, so every ACK is for an unknown id.
  if (p.type == SioType::ack || p.type == SioType::binary_ack) return;

  Json& data = *p.data;
  const std::string name = data.front().is_string() ? data.front().get<std::string>() : data.front().dump();
  data.erase(data.begin());
  const std::string sid = s.sio_sid;
  const auto ack_id = p.ack_id;

  // The handler may have closed the session or made it leave. Comparing the sid also catches a
  // leave followed by a new join.
  const auto send_ack = [&](const Json& args) {
    if (ack_id && s.open && s.joined && s.sio_sid == sid) send_text(s, encode_ack(*ack_id, args));
  };

  try {
    if (const auto it = sync_handlers.find(name); it != sync_handlers.end()) {
      const std::optional<Json> result = it->second(sid, data);
      send_ack(result ? Json::array({*result}) : Json::array());
    } else if (const auto ait = args_handlers.find(name); ait != args_handlers.end()) {
      const Json result = ait->second(sid, data);
      send_ack(result.is_array() ? result : Json::array({result}));
    } else if (const auto xit = async_handlers.find(name); xit != async_handlers.end()) {
      const auto found = sessions.find(s.sid);
      if (found == sessions.end()) return;
      // The weak pointer lets the session end while a handler still waits. The flag is shared by
      // all copies of the callback, so only the first call counts.
      Ack ack = [w = std::weak_ptr<Session>(found->second), gen = s.join_gen, ack_id,
                 done = std::make_shared<bool>(false)](std::optional<Json> result) {
        if (*done) return;
        *done = true;
        const auto s = w.lock();
        if (!ack_id || !s || !s->server || !s->open || !s->joined || s->join_gen != gen) return;
        s->server->send_text(*s, encode_ack(*ack_id, result ? Json::array({std::move(*result)}) : Json::array()));
      };
      xit->second(sid, data, std::move(ack));
    }
  } catch (const std::exception&) {
    // A failing handler answers nothing and leaves the session alone.
  }
}

}  // namespace zs::socketio
