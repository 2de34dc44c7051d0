// The fallback chains for the CPU temperature and the GPU records, and the Afterburner
// status. Until their sources are wired in, the chains give their empty values: temperature
// 0, no GPU records; the status is always "ok".
#pragma once

#include "json/json.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace zs {

class SensorChains {
 public:
  // `pool` runs the blocking temperature probes, off the server thread.
  explicit SensorChains(boost::asio::any_io_executor pool);

  // A temperature > 0 in degrees Celsius, or 0 when no source answers.
  boost::asio::awaitable<double> get_cpu_temp();
  // GPU records of the first source that has any; empty when none has.
  std::vector<Json> get_gpu_stats();
  std::string get_afterburner_status() const;

  const boost::asio::any_io_executor& pool() const { return pool_; }

 private:
  boost::asio::any_io_executor pool_;
};

}  // namespace zs
