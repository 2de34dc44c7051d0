// The client registry and the client events: every connection is accepted and counted, a
// disconnect removes it, `ping` is acknowledged with "pong", `request_data` sends the
// on-request snapshot to the asking client alone, and `set_game_name` stores a custom name and
// announces it to every client with `game_name_updated`.
#pragma once

#include "hub/rename_limits.hpp"
#include "hub/sensor_gathering.hpp"
#include "hub/shared_state.hpp"
#include "json/json.hpp"
#include "readers/custom_names.hpp"
#include "readers/process_record.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zs::socketio {
class Server;
}

namespace zs {

// What the client events read and call. Every function may throw; the events decide what a
// failure means. All of them are called on the server thread.
struct ClientChannelDeps {
  explicit ClientChannelDeps(SharedState& shared) : state(shared) {}

  SharedState& state;
  // The same sources the broadcast loop reads; `cpu_freq_mhz` is sent as the OS reports it.
  SensorSources sensors;
  // The live processes with their rates (the frame-rate reader's get_latest_processes).
  std::function<std::vector<ProcessRecord>()> latest_processes;
  std::function<std::string()> afterburner_status;
  // The custom names store (CustomNamesSaver::save): `done` runs on the server thread once the
  // save has ended, at once or later. Stored, not written (the store wrote its own message), or
  // refused with an error; it may also throw at once.
  std::function<void(std::string executable, std::string name,
                     std::function<void(CustomNameOutcome outcome)> done)>
      save_custom_name;
  // One diagnostic line; standard output by default.
  std::function<void(std::string_view line)> console;
  // Sends game_name_updated to every client (a NameAnnouncer, which coalesces and paces them).
  // Empty: set_game_name's `send_all`, at once.
  std::function<void(const Json& payload)> announce_name;
  // How fast each session and each address may rename; none: no limit. Shared with the HTTP
  // route, which counts against the same addresses.
  std::shared_ptr<RenameLimits> rename_limits;
  // The clock of the limits; steady_clock by default.
  std::function<RenameLimits::Clock::time_point()> now;
};

// Where a rename comes from: the Socket.IO session id and its peer's address.
struct RenameOrigin {
  std::string session;
  std::string address;
};

// The on-request snapshot, its sources read in this order: CPU load, the MAHM summary (a
// failing read counts as no summary), the CPU temperature chain when the summary has no
// temperature, CPU clock, memory, GPU list, live processes, then the host facts. Any other
// failure is thrown.
boost::asio::awaitable<Json> gather_on_request_snapshot(ClientChannelDeps& deps);

// request_data: the on-request snapshot handed to `send`; when gathering or sending fails,
// "Error sending initial data: <message>" goes to the console instead.
boost::asio::awaitable<void> request_data(ClientChannelDeps& deps,
                                          std::function<void(const Json& snapshot)> send);

// set_game_name with the event's argument list: a missing or empty executable or name does
// nothing; a payload that is not an object, a value that is not a string, a save the store
// refuses (too long, too many names, the file full), a failing store or send writes "Error
// setting game name: <message>". A rename past the limits of `from` (deps.rename_limits) is
// dropped: nothing stored or sent, and no message of its own (the limits tell the log now and
// then). On a successful store the payload {"executable", "name"}, both as received, goes to
// `send_all`. `finished` runs once at the end in every case, after `send_all` (the store may
// answer later: `deps` and `send_all` must last until then).
void set_game_name(ClientChannelDeps& deps, const Json& args,
                   std::function<void(const Json& payload)> send_all,
                   std::function<void()> finished = {}, const RenameOrigin& from = {});

// Registers the handlers on `sio`; `executor` is the server thread's event loop, on which
// request_data waits for the temperature chain. Call it before the loop runs.
void register_client_channel(socketio::Server& sio, boost::asio::any_io_executor executor,
                             ClientChannelDeps deps);

}  // namespace zs
