#include "hub/sensor_chains.hpp"

#include <utility>

namespace zs {

SensorChains::SensorChains(boost::asio::any_io_executor pool) : pool_(std::move(pool)) {}

boost::asio::awaitable<double> SensorChains::get_cpu_temp() { co_return 0.0; }

std::vector<Json> SensorChains::get_gpu_stats() { return {}; }

std::string SensorChains::get_afterburner_status() const { return "ok"; }

}  // namespace zs
