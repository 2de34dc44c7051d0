// Frame rates of every presenting process, read from the output of a PresentMon child
// (PresentMon.exe in the resource folder, started on the first request for the list) on a
// thread of its own. Layout: PresentMon's v1-metrics CSV, see presentmon_csv.hpp.
// Empty value: an empty process list.
//
// Restarts: a child whose output ended after its CSV header is not started again (as before).
// A child that ended before any header, and a child that could not be started, are started
// again, but at most PresentMonStartGate::STARTS_PER_MINUTE times a minute; one that said
// "access denied" (any case, on either stream, before the header) is tried again only after a
// minute, or at once after retry_now(). What was seen is reported as the "presentmon" source.
#pragma once

#include "common/source_status.hpp"
#include "platform/child_process.hpp"
#include "readers/presentmon_csv.hpp"
#include "readers/process_record.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zs {

// When PresentMon may be started: a budget of starts per sliding minute, and a hold of a minute
// after a denial. Times in seconds of the reader's clock. Not thread-safe (the listing's thread).
class PresentMonStartGate {
 public:
  static constexpr int STARTS_PER_MINUTE = 4;
  static constexpr double WINDOW_SECONDS = 60.0;
  static constexpr double DENIED_WAIT_SECONDS = 60.0;

  bool may_start(double now) const;
  void started(double now);
  void denied(double now);
  // The user asks for a try now: the denial hold and the budget are forgotten.
  void retry_now();

 private:
  std::vector<double> starts_;  // within the last window, oldest first
  std::optional<double> denied_at_;
};

// True when `text` contains "access denied" in any case.
bool says_access_denied(std::string_view text);

class PresentMonReader {
 public:
  // Wall-clock time in seconds since the Unix epoch.
  using Clock = std::function<double()>;
  // Starts a child from a full path and its arguments; throws std::system_error on failure.
  using Launcher = std::function<std::unique_ptr<platform::ChildProcess>(
      const std::filesystem::path&, const std::vector<std::string>&)>;

  // presentmon_path: the executable's file name, relative to base_folder (the resource folder).
  // clock and launcher default to the system clock and platform::start_child_process. Nothing
  // is started here.
  explicit PresentMonReader(std::string presentmon_path = "PresentMon.exe",
                            std::filesystem::path base_folder = {}, Clock clock = {},
                            Launcher launcher = {});
  // Ends the child and waits for the reader thread; the server itself never destroys its
  // reader, and its child dies with it anyway.
  ~PresentMonReader();
  PresentMonReader(const PresentMonReader&) = delete;
  PresentMonReader& operator=(const PresentMonReader&) = delete;

  // Where the reader says what it sees ("presentmon"): the executable missing (absent), a start
  // that fails or a child that exits (failed), a child running (ok). Set before the first
  // listing.
  void set_reporter(SourceReporter report) { report_ = std::move(report); }

  // Starts PresentMon and the reader thread; false when either could not be started.
  bool connect() noexcept;

  // The processes that presented a frame within the last `timeout_seconds`, in the order in
  // which they were first seen, with cleaned names. Starts PresentMon first while it is not
  // running. Older entries are dropped from the table.
  std::vector<ProcessRecord> get_latest_processes(double timeout_seconds = 2.0) noexcept;

  // Ends the child (waiting up to 2 s) and forgets it; the next listing starts a new one. The
  // table is kept.
  void stop() noexcept;

  // Where the "presentmon" source's state goes; none by default. Set before the first listing.
  void report_to(SourceBoard* board) { report_ = board ? SourceReporter(*board, "presentmon") : SourceReporter(); }
  // Asks for a start at the next listing even while a denial holds it back (from any thread).
  void retry_now() noexcept { retry_asked_ = true; }
  // True from a start refused with "access denied" until a later child writes its header (from
  // any thread).
  bool denied() const noexcept { return denied_.load(); }

  const std::string& presentmon_path() const { return presentmon_path_; }
  // base folder / presentmon_path.
  std::filesystem::path full_path() const;
  bool running() const { return running_.load(); }

 private:
  struct Session;

  // Body of the reader thread: reads the child's output into the table until it ends, fails
  // or the session is stopped.
  static void read_loop(std::shared_ptr<FrameRateTable> table, std::shared_ptr<Session> session,
                        Clock clock, SourceReporter report);
  void stop_session(bool join) noexcept;
  // A session that ended before its header: forgotten, so that the gate decides the next start.
  void collect_early_end(double now);
  void report(SourceState state, std::string detail);

  std::string presentmon_path_;
  std::filesystem::path base_folder_;
  Clock clock_;
  Launcher launcher_;
  SourceReporter report_;

  // Shared with the reader threads, which may outlive a stopped session.
  std::shared_ptr<FrameRateTable> process_fps_ = std::make_shared<FrameRateTable>();
  std::shared_ptr<Session> session_;  // the running child, none until started
  std::thread thread_;
  std::atomic<bool> running_{false};
  // The not-found message is written once per path, until the executable is found again.
  std::optional<std::filesystem::path> reported_missing_;
  PresentMonStartGate gate_;
  std::atomic<bool> retry_asked_{false};
  std::atomic<bool> denied_{false};
};

}  // namespace zs
