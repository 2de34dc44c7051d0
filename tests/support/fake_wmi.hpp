// An in-memory WMI for tests: answers by exact query text, keeps a log of connects and
// queries, can fail on the n-th call (connects and queries counted together), and enforces
// the thread rule of real connections (a connection works only on the thread that made it).
#pragma once

#include "platform/wmi.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zs::testing {

// Tests load rows with answer(), hand connector() to the code under test, and later read back the
// logs and counters. The connector and the connections it makes share one State with this object
// through shared_ptr, so they stay usable after the FakeWmi itself is gone. One mutex guards that
// State, which lets the test thread change answers or read counts while another thread queries.
class FakeWmi {
 public:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, std::vector<platform::WmiRow>>> answers;  // namespace, query
    std::vector<std::string> connects;  // every attempt, failed ones included
    std::vector<std::string> queries;   // every attempt
    int calls = 0;                       // connects + queries
    // Compared after calls is incremented, so calls is at least 1 there and 0 can't match.
    int fail_on_call = 0;                // 1-based; 0: never
    int open_connections = 0;
  };

  // Also makes the namespace connectable, even with empty rows. A repeated query text replaces the
  // earlier rows.
  void answer(std::string_view wmi_namespace, std::string_view query, std::vector<platform::WmiRow> rows) {
    const std::lock_guard lock(state_->mutex);
    state_->answers[std::string(wmi_namespace)][std::string(query)] = std::move(rows);
  }
  // Restarts the count, so n is relative to this moment; the logs are kept. With n = 2 after this
  // call, a connect passes, the first query on it throws, and later calls work again because the
  // count has moved past 2.
  void fail_on_call(int n) {
    const std::lock_guard lock(state_->mutex);
    state_->calls = 0;
    state_->fail_on_call = n;
  }
  int connect_count() const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->connects.size());
  }
  int query_count() const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->queries.size());
  }
  std::vector<std::string> connects() const {
    const std::lock_guard lock(state_->mutex);
    return state_->connects;
  }
  std::vector<std::string> queries() const {
    const std::lock_guard lock(state_->mutex);
    return state_->queries;
  }
  int open_connections() const {
    const std::lock_guard lock(state_->mutex);
    return state_->open_connections;
  }

  platform::WmiConnector connector() const {
    return [state = state_](std::string_view wmi_namespace) -> std::unique_ptr<platform::WmiConnection> {
      const std::lock_guard lock(state->mutex);
      state->connects.emplace_back(wmi_namespace);
      if (++state->calls == state->fail_on_call) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "fake connect failure");
      }
      if (!state->answers.contains(std::string(wmi_namespace))) {
        throw platform::WmiNamespaceNotFound(std::make_error_code(std::errc::no_such_file_or_directory),
                                             "fake: no namespace " + std::string(wmi_namespace));
      }
      // The lock is still held here and std::mutex isn't recursive, so the Connection constructor
      // must not take it.
      return std::make_unique<Connection>(state, std::string(wmi_namespace));
    };
  }

 private:
  class Connection final : public platform::WmiConnection {
   public:
    Connection(std::shared_ptr<State> state, std::string wmi_namespace)
        : state_(std::move(state)), namespace_(std::move(wmi_namespace)) {
      ++state_->open_connections;  // made under the state's lock
    }
    ~Connection() override {
      const std::lock_guard lock(state_->mutex);
      --state_->open_connections;
    }
    std::vector<platform::WmiRow> query(std::string_view wql) override {
      const std::lock_guard lock(state_->mutex);
      state_->queries.emplace_back(wql);
      // Checked before the count goes up: a query from the wrong thread is logged but doesn't use
      // up a call towards fail_on_call.
      if (std::this_thread::get_id() != owner_) {
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                                "fake: connection used off its thread");
      }
      if (++state_->calls == state_->fail_on_call) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "fake query failure");
      }
      // Looked up on each query, so answers added or replaced after connecting take effect.
      const auto& by_query = state_->answers[namespace_];
      const auto it = by_query.find(std::string(wql));
      if (it == by_query.end()) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "fake: unknown query " + std::string(wql));
      }
      // Copies the rows while the lock is held; a later answer() can't change what the caller got.
      return it->second;
    }

   private:
    std::shared_ptr<State> state_;
    std::string namespace_;
    // Set during construction, hence the thread that called the connector.
    std::thread::id owner_ = std::this_thread::get_id();
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zs::testing
