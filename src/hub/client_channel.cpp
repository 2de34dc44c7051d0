#include "hub/client_channel.hpp"

#include "socketio/server.hpp"

namespace zs {

void register_client_channel(socketio::Server& sio, SharedState& state) {
  sio.on_connect([&state](const std::string& sid, const Json&) {
    std::lock_guard lock(state.guard);
    state.connected_clients.insert(sid);
  });
  sio.on_disconnect([&state](const std::string& sid, std::string_view) {
    std::lock_guard lock(state.guard);
    state.connected_clients.erase(sid);
  });
  sio.on_event("ping", [](const std::string&, const Json&) -> std::optional<Json> {
    return Json("pong");
  });
}

}  // namespace zs
