// What sensor_chains_test.cpp and linux/sensor_chains_test.cpp share: the names of GPU
// records and a coroutine run to its end on the test's event loop (one copy per test file).
#pragma once

#include "json/json.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zs {
namespace {

std::vector<std::string> names(const std::vector<Json>& gpus) {
  std::vector<std::string> out;
  for (const auto& g : gpus) out.push_back(g.at("name").get<std::string>());
  return out;
}

// Runs `task` to its end on the test thread's event loop (bounded in time).
template <typename T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result = value;
    done = true;
  });
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(100));
  if (!done) throw std::runtime_error("task did not end in time");
  if (error) std::rethrow_exception(error);
  return *result;
}

}  // namespace
}  // namespace zs
