// When the server thread starts the server again after it stopped by an error: a wait that
// doubles from one failure to the next (1 s, 2 s, 4 s ... up to a cap), a bounded number of
// starts in a row, and a fresh count once a run has served long enough. No clock of its own:
// every call is told the time.
#pragma once

#include <chrono>
#include <optional>

namespace zs {

struct RestartPolicy {
  std::chrono::milliseconds first_wait{1000};
  std::chrono::milliseconds longest_wait{30000};
  // Starts again after this many failures in a row at most; the next failure is the last.
  int most_in_a_row = 5;
  // A run that served this long before it failed was a good one: the count starts over.
  std::chrono::milliseconds good_run{60000};
};

class ServerRestarts {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  explicit ServerRestarts(RestartPolicy policy = {}) : policy_(policy) {}

  // The server listens (again) from `now`.
  void serving(time_point now) { serving_since_ = now; }

  // The server stopped by an error at `now`, or a start after such a stop failed: how long to
  // wait before the next start, or no value when the starts in a row are used up.
  std::optional<std::chrono::milliseconds> failed(time_point now);

  // Failures since the last good run, the one just reported included.
  int failures_in_a_row() const { return failures_; }
  const RestartPolicy& policy() const { return policy_; }

 private:
  RestartPolicy policy_;
  std::optional<time_point> serving_since_;
  int failures_ = 0;
};

}  // namespace zs
