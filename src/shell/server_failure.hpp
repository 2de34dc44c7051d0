// Why the server thread could not serve, told to the user: a line on standard error, the
// panel's status and the tray's status line. The log keeps its own "Server Thread Failed: ..."
// line; this is the plain account of the same failure, with what to change. A server that
// served and then stopped by an error is told as stopped: being started again, or not any more.
#pragma once

#include "json/json.hpp"

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zs {

enum class ServerFailureKind {
  bad_port,          // FPS_PORT is not a decimal number from 0 to 65535
  bad_host,          // FPS_HOST is not an IP address
  host_unavailable,  // FPS_HOST is no address of this machine
  port_in_use,       // another program listens on the port
  port_denied,       // the system does not let this program bind the port
  other,             // anything else: the error's own text
  stopped_restarting,  // it served, then stopped by an error; it is being started again
  stopped_for_good,    // it stopped again and again: no more starts
};

struct ServerFailure {
  ServerFailureKind kind = ServerFailureKind::other;
  std::string host;    // FPS_HOST as used
  std::string port;    // the port asked for, or FPS_PORT's text for bad_port
  std::string reason;  // the error's own text
  int failures = 0;    // stopped_*: failures in a row, this one included
};

// The failure the server thread caught (`failure`), with the FPS_HOST and FPS_PORT texts it
// had read. `port_was_read` is false when the failure came from reading FPS_PORT itself.
ServerFailure describe_server_failure(std::exception_ptr failure, std::string_view host,
                                      std::string_view port_text, bool port_was_read);

// The failure of a server that had served (or of a start after such a failure): the error's
// own text as the reason, `failures` in a row; stopped_restarting when it is started again.
ServerFailure describe_stopped_server(std::exception_ptr failure, std::string_view host, std::string_view port_text,
                                      bool restarting, int failures);

// The catalogue's text for the failure in `lang` ("pt" or "en"), fields filled in.
std::string server_failure_text(const ServerFailure& failure, std::string_view lang);

// {"en": ..., "pt": ...}: what the panel page shows in its own language.
Json server_failure_texts(const ServerFailure& failure);

// The failure of this process's server thread while it is not serving; read by the panel and
// the tray on their own threads.
class ServerFailureRecord {
 public:
  void set(ServerFailure failure);
  void clear();  // it serves again
  std::optional<ServerFailure> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ServerFailure> failure_;
};

}  // namespace zs
