#include "hub/client_channel.hpp"

#include "hub/snapshot.hpp"
#include "socketio/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zs {
namespace {

void write_line(const ClientChannelDeps& deps, std::string_view line) {
  if (deps.console) {
    deps.console(line);
  } else {
    std::cout << line << std::endl;
  }
}

// Rethrows to get at the exception's type; `error` must not be null.
std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The payload member `key`: none when it is missing or null.
const Json* member(const Json& payload, const char* key) {
  // The result points into the payload and is valid only as long as the payload is.
  const auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return nullptr;
  return &*it;
}

// Only null and "" count as empty. A number such as 0 does not, so set_game_name reports it as an
// error instead of ending quietly.
bool missing_or_empty(const Json* value) {
  return value == nullptr || (value->is_string() && value->get_ref<const std::string&>().empty());
}

}  // namespace

// Only a failing summary is tolerated here; an exception from another source ends the gathering
// and reaches request_data, which logs it.
boost::asio::awaitable<Json> gather_on_request_snapshot(ClientChannelDeps& deps) {
  SensorSources& sources = deps.sensors;
  SensorReadings readings;
  readings.cpu_load = sources.cpu_load();

  try {
    if (const auto summary = sources.read_all_stats()) {
      // A reading of 0 counts as no reading, so the slower chain below is asked instead.
      if (summary->cpu_temp && *summary->cpu_temp != 0) readings.cpu_temp = summary->cpu_temp;
    }
  } catch (...) {
    // no summary: the temperature comes from the chain
  }
  if (!readings.cpu_temp) {
    // The chain answers 0 when no source has a temperature: that stays the default.
    const double temp = co_await sources.get_cpu_temp();
    if (temp != 0) readings.cpu_temp = temp;
  }

  readings.cpu_freq = sources.cpu_freq_mhz();  // as the OS reports it, not rounded
  const SensorMemory memory = sources.memory();
  readings.memory_percent = memory.percent;
  readings.memory_used_bytes = memory.used;
  readings.memory_total_bytes = memory.total;
  readings.gpus = sources.get_gpu_stats();
  const std::vector<ProcessRecord> processes = deps.latest_processes();

  readings.hostname = sources.host_name();
  readings.os = sources.os();
  co_return build_on_request_snapshot(readings, processes, deps.state.fps_smoothing.load(),
                                      deps.state.client_count(), deps.afterburner_status());
}

// Errors of gathering and of sending both stop here, so the caller resumes normally and can still
// acknowledge the request.
boost::asio::awaitable<void> request_data(ClientChannelDeps& deps,
                                          std::function<void(const Json& snapshot)> send) {
  std::exception_ptr failure;
  try {
    const Json snapshot = co_await gather_on_request_snapshot(deps);
    send(snapshot);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) write_line(deps, "Error sending initial data: " + message_of(failure));
}

void set_game_name(ClientChannelDeps& deps, const Json& args, std::function<void(const Json& payload)> send_all,
                   std::function<void()> finished, const RenameOrigin& from) {
  const auto fail = [&deps](const std::exception_ptr& error) {
    write_line(deps, "Error setting game name: " + message_of(error));
  };
  // Runs `finished` once, whichever way the event ends.
  const auto finish = [once = std::make_shared<std::function<void()>>(std::move(finished))] {
    if (auto f = std::exchange(*once, nullptr)) f();
  };
  std::string executable_text;
  std::string name_text;
  try {
    if (args.empty() || !args.front().is_object()) {
      throw std::invalid_argument("the payload is not an object");
    }
    const Json& payload = args.front();
    const Json* executable = member(payload, "executable");
    const Json* name = member(payload, "name");
    if (missing_or_empty(executable) || missing_or_empty(name)) {
      finish();
      return;
    }
    if (!executable->is_string()) throw std::invalid_argument("executable is not a string");
    if (!name->is_string()) throw std::invalid_argument("name is not a string");
    executable_text = executable->get<std::string>();
    name_text = name->get<std::string>();
  } catch (...) {
    fail(std::current_exception());
    finish();
    return;
  }

  if (deps.rename_limits) {
    const auto now = deps.now ? deps.now() : RenameLimits::Clock::now();
    if (!deps.rename_limits->allow(from.session, from.address, now)) {
      finish();
      return;
    }
  }

  // The answer may come later, after the file was written on the worker pool.
  auto done = [&deps, send_all = std::move(send_all), finish, executable_text,
               name_text](CustomNameOutcome outcome) {
    try {
      if (outcome.error) std::rethrow_exception(outcome.error);
      if (outcome.stored) {
        Json update = Json::object();
        update["executable"] = executable_text;
        update["name"] = name_text;
        send_all(update);
      }
    } catch (...) {
      write_line(deps, "Error setting game name: " + message_of(std::current_exception()));
    }
    finish();
  };
  try {
    deps.save_custom_name(executable_text, name_text, done);
  } catch (...) {
    fail(std::current_exception());
    finish();
  }
}

void register_client_channel(socketio::Server& sio, boost::asio::any_io_executor executor,
                             ClientChannelDeps deps) {
  auto shared = std::make_shared<ClientChannelDeps>(std::move(deps));
  SharedState& state = shared->state;

  sio.on_connect([&state](const std::string& sid, const Json&) {
    std::lock_guard lock(state.guard);
    state.connected_clients.insert(sid);
  });
  sio.on_disconnect([&state, shared](const std::string& sid, std::string_view) {
    if (shared->rename_limits) shared->rename_limits->forget_session(sid);
    std::lock_guard lock(state.guard);
    state.connected_clients.erase(sid);
  });
  sio.on_event("ping", [](const std::string&, const Json&) -> std::optional<Json> {
    return Json("pong");
  });

  // The temperature chain may wait on the worker pool: the request runs as a task of its own
  // and the loop goes on meanwhile. Nothing of the broadcast loop's state is touched.
  sio.on_event_async("request_data", [&sio, executor, shared](const std::string& sid,
                                                              const Json&, socketio::Server::Ack ack) {
    auto task = [](socketio::Server& server, std::shared_ptr<ClientChannelDeps> deps,
                   std::string to, socketio::Server::Ack done) -> boost::asio::awaitable<void> {
      co_await request_data(*deps, [&server, &to](const Json& snapshot) {
        server.emit_to(to, "hardware_update", snapshot);
      });
      done(std::nullopt);
    };
    boost::asio::co_spawn(executor, task(sio, shared, sid, std::move(ack)), boost::asio::detached);
  });

  // The store writes its file on the worker pool: the acknowledgement (no value) follows once
  // the save has ended, after `game_name_updated` went out. The announcer sends at the end of
  // the loop's turn, so the acknowledgement is posted to come after it. A rename past the
  // limits is acknowledged all the same (a client waiting for the answer is not left hanging),
  // with nothing stored or sent.
  sio.on_event_async("set_game_name", [&sio, executor, shared](const std::string& sid, const Json& args,
                                                               socketio::Server::Ack ack) {
    auto send_all = [&sio, shared](const Json& payload) {
      if (shared->announce_name) {
        shared->announce_name(payload);
      } else {
        sio.emit("game_name_updated", payload);
      }
    };
    auto answer = [executor, ack = std::move(ack)]() mutable {
      boost::asio::post(executor, [ack = std::move(ack)] { ack(std::nullopt); });
    };
    set_game_name(*shared, args, std::move(send_all), std::move(answer), RenameOrigin{sid, sio.peer_address(sid)});
  });
}

}  // namespace zs
