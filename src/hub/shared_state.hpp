// State shared between the server thread, the panel and the routes. The flags are atomic;
// the client set and the status record are read under `guard`, which the server thread
// holds while it writes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace zs {

struct ServerStats {
  std::int64_t clients = 0;
  std::int64_t fps = 0;
  double cpu_temp = 0;
  double gpu_temp = 0;
  std::int64_t uptime = 0;
  std::string status = "Starting...";
  std::string game;
};

struct SharedState {
  std::atomic<bool> monitoring_active{false};
  mutable std::mutex guard;
  std::set<std::string> connected_clients;  // under guard
  ServerStats server_stats;                 // under guard
  std::atomic<bool> fps_smoothing{true};

  std::size_t client_count() const {
    std::lock_guard lock(guard);
    return connected_clients.size();
  }
  ServerStats stats() const {
    std::lock_guard lock(guard);
    return server_stats;
  }
};

}  // namespace zs
