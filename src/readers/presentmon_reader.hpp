// Frame rates of every presenting process, read from the output of a PresentMon child
// (PresentMon.exe in the resource folder, started on the first request for the list) on a
// thread of its own. Layout: PresentMon's v1-metrics CSV, see presentmon_csv.hpp.
// Empty value: an empty process list.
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
#include <thread>
#include <vector>

namespace zs {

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
};

}  // namespace zs
