// The client registry and the client events: every connection is accepted and counted, a
// disconnect removes it, and `ping` is acknowledged with "pong".
#pragma once

#include "hub/shared_state.hpp"

namespace zs::socketio {
class Server;
}

namespace zs {

void register_client_channel(socketio::Server& sio, SharedState& state);

}  // namespace zs
