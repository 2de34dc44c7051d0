/*
 * Forwards the public server calls to Impl, which holds the sessions, handler tables and counters.
 * The sessions map owns sessions by Engine.IO sid, while sockets refers weakly to the joined ones
 * by Socket.IO sid; calls that name one client look there and give up quietly if it is missing. A
 * broadcast encodes its packet once and shares the text among the queues.
 */
#include "socketio/server.hpp"

#include "socketio/server_impl.hpp"

#include <vector>

namespace zs::socketio {

Server::Impl::Impl(net::io_context& context, Options options) : io(context), opt(std::move(options)) {}

Server::Impl::~Impl() {
  // Shared copies keep each session alive and the loop valid even if close changes the session
  // map.
  std::vector<std::shared_ptr<Session>> all;
  all.reserve(sessions.size());
  for (auto& [sid, s] : sessions) all.push_back(s);
  for (auto& s : all) close(*s, reason::server_shutdown, CloseMode::silent);
  for (auto& s : all) {
    s->connect_timer.cancel();
    // Timer waits and acknowledgement callbacks can outlive this object; the binary timer and
    // async acks test this pointer before using it.
    s->server = nullptr;
  }
}

Server::Server(boost::asio::io_context& io, Options options) : impl_(std::make_unique<Impl>(io, std::move(options))) {}

Server::~Server() = default;

void Server::on_connect(ConnectHandler handler) { impl_->connect_handler = std::move(handler); }
void Server::on_disconnect(DisconnectHandler handler) { impl_->disconnect_handler = std::move(handler); }
void Server::on_event(std::string name, EventHandler handler) { impl_->sync_handlers[std::move(name)] = std::move(handler); }
// dispatch searches the sync table, then args, then async, so a name registered in several reaches
// only the first.
void Server::on_event_async(std::string name, AsyncEventHandler handler) {
  impl_->async_handlers[std::move(name)] = std::move(handler);
}
void Server::on_event_args(std::string name, ArgsEventHandler handler) {
  impl_->args_handlers[std::move(name)] = std::move(handler);
}

void Server::emit(std::string_view event, const Json& data, bool is_volatile) {
  if (impl_->sockets.empty()) return;
  std::size_t name_end = 0;
  const auto text = std::make_shared<const std::string>(encode_event(event, data, &name_end));
  // Skipping `42[` leaves the quoted name as key: for event tick, name_end is 9 and substr(3, 6)
  // gives `"tick"`. The view points into the shared text, which must outlive it.
  const std::string_view key = is_volatile ? std::string_view(*text).substr(3, name_end - 3) : std::string_view{};
  // send() never changes the session map (a full queue is closed later), so iterating is safe.
  for (auto& [sid, s] : impl_->sessions)
    if (s->joined) impl_->send(*s, OutPacket(text, key));
}

void Server::emit_to(const std::string& sid, std::string_view event, const Json& data) {
  const auto it = impl_->sockets.find(sid);
  if (it == impl_->sockets.end()) return;
  if (const auto s = it->second.lock()) impl_->send_text(*s, encode_event(event, data));
}

void Server::emit_args_to(const std::string& sid, std::string_view event, const Json& args) {
  const auto it = impl_->sockets.find(sid);
  if (it == impl_->sockets.end()) return;
  if (const auto s = it->second.lock()) impl_->send_text(*s, encode_event_args(event, args));
}

void Server::disconnect(const std::string& sid) {
  const auto it = impl_->sockets.find(sid);
  if (it == impl_->sockets.end()) return;
  const auto s = it->second.lock();
  if (!s) return;
  // Queued before the close because notify mode first sends what is queued. Leaving in between
  // hands the disconnect handler this reason, and a further leave would do nothing.
  impl_->send_text(*s, encode_disconnect());
  impl_->leave(*s, reason::server_disconnect);
  impl_->close(*s, reason::server_disconnect, CloseMode::notify);
}

std::string Server::peer_address(const std::string& sid) const {
  const auto it = impl_->sockets.find(sid);
  if (it == impl_->sockets.end()) return {};
  const auto s = it->second.lock();
  return s ? s->peer : std::string();
}

// Lingering sessions are closed but still in the map: 5 entries with 2 lingering count as 3.
std::size_t Server::session_count() const { return impl_->sessions.size() - impl_->lingering; }

std::size_t Server::pending_binary_bytes() const { return impl_->pending_binary_bytes; }

std::size_t Server::session_count(const std::string& address) const {
  const auto it = impl_->peers.find(address);
  return it == impl_->peers.end() ? 0 : it->second.open;
}

std::size_t Server::unjoined_count(const std::string& address) const {
  const auto it = impl_->peers.find(address);
  return it == impl_->peers.end() ? 0 : it->second.unjoined;
}

std::size_t Server::address_count() const { return impl_->peers.size(); }

const Options& Server::options() const { return impl_->opt; }

void Server::close_all() {
  std::vector<std::shared_ptr<Session>> all;
  all.reserve(impl_->sessions.size());
  for (auto& [sid, s] : impl_->sessions)
    if (s->open) all.push_back(s);
  for (auto& s : all) impl_->close(*s, reason::server_shutdown, CloseMode::notify);
}

}  // namespace zs::socketio
