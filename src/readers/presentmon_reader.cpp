#include "readers/presentmon_reader.hpp"

#include "readers/game_name.hpp"

#include <chrono>
#include <exception>
#include <iostream>
#include <string_view>
#include <system_error>
#include <utility>

namespace zs {

namespace {

// The command line after the executable's path.
const std::vector<std::string> PRESENTMON_ARGS = {"--output_stdout", "--no_console_stats",
                                                   "--v1_metrics"};
constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr auto STOP_WAIT = std::chrono::seconds(2);

// PresentMon is a Windows program: there a missing PresentMon.exe is worth a console line (the
// user may have forgotten to put it beside the program). Elsewhere it is never there, and the
// line would only be noise at every start.
#ifdef _WIN32
constexpr bool REPORT_MISSING_EXECUTABLE = true;
#else
constexpr bool REPORT_MISSING_EXECUTABLE = false;
#endif

double system_wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Console diagnostics; the packaged build discards standard output.
void console_line(std::string_view text) {
  std::cout << text << std::endl;
}

std::string path_text(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path path_from_utf8_text(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace

// One started child: the reader thread keeps it until the child's output ends, so a stopped
// session lives on until its thread has finished.
struct PresentMonReader::Session {
  explicit Session(std::unique_ptr<platform::ChildProcess> c) : child(std::move(c)) {}
  std::unique_ptr<platform::ChildProcess> child;
  std::atomic<bool> active{true};  // cleared by stop; read before every row
};

PresentMonReader::PresentMonReader(std::string presentmon_path, std::filesystem::path base_folder,
                                   Clock clock, Launcher launcher)
    : presentmon_path_(std::move(presentmon_path)),
      base_folder_(std::move(base_folder)),
      clock_(clock ? std::move(clock) : Clock(system_wall_clock)),
      launcher_(launcher ? std::move(launcher) : Launcher(platform::start_child_process)) {}

PresentMonReader::~PresentMonReader() { stop_session(true); }

std::filesystem::path PresentMonReader::full_path() const {
  return base_folder_ / path_from_utf8_text(presentmon_path_);
}

bool PresentMonReader::connect() noexcept {
  if (running_) return true;  // already started; get_latest_processes only calls it when not
  try {
    const std::filesystem::path full = full_path();
    std::error_code ec;
    if (!std::filesystem::exists(full, ec)) {
      // Looked for again on every listing, but reported once: ten lines a second would bury
      // every other diagnostic.
      if (reported_missing_ != full) {
        if (REPORT_MISSING_EXECUTABLE) console_line("PresentMon executable not found at " + path_text(full));
        reported_missing_ = full;
        report_(SourceState::absent, "PresentMon.exe not found at " + path_text(full));
      }
      return false;
    }
    reported_missing_.reset();

    std::shared_ptr<Session> session;
    try {
      session = std::make_shared<Session>(launcher_(full, PRESENTMON_ARGS));
    } catch (const std::exception& e) {
      console_line(std::string("Failed to start PresentMon: ") + e.what());
      report_(SourceState::failed, std::string("cannot start: ") + e.what());
      return false;
    }
    session_ = session;
    running_ = true;
    // A thread of an earlier, stopped session is not waited for.
    if (thread_.joinable()) thread_.detach();
    try {
      report_(SourceState::ok, "running");
      thread_ = std::thread(read_loop, process_fps_, session, clock_, report_);
    } catch (const std::exception& e) {
      // The child runs on with nobody reading it, and `running` stays set: no retry.
      console_line(std::string("Failed to start PresentMon: ") + e.what());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    console_line(std::string("Failed to start PresentMon: ") + e.what());
    return false;
  }
}

void PresentMonReader::read_loop(std::shared_ptr<FrameRateTable> table,
                                 std::shared_ptr<Session> session, Clock clock,
                                 SourceReporter report) {
  try {
    PresentMonCsv csv(*table);
    std::vector<char> buffer(READ_CHUNK);
    for (;;) {
      const std::size_t n = session->child->read(buffer);
      if (!session->active.load()) return;
      // Rows that arrived together share one time stamp.
      const double now = clock();
      if (n == 0) {
        csv.finish(now, &session->active);
        // The child is the stopping thread's to wait for: only its end is told here.
        if (session->active.load()) report(SourceState::failed, "exited");
        return;  // output ended: the child has exited
      }
      if (!csv.ingest(std::string_view(buffer.data(), n), now, &session->active)) return;
    }
  } catch (const std::exception& e) {
    console_line(std::string("PresentMon read loop error: ") + e.what());
    try {
      report(SourceState::failed, std::string("output unreadable: ") + e.what());
    } catch (...) {
    }
  }
}

std::vector<ProcessRecord> PresentMonReader::get_latest_processes(double timeout_seconds) noexcept {
  try {
    if (!running_) connect();
    const double now = clock_();
    auto records = process_fps_->take_fresh(now, timeout_seconds);
    // Outside the table's mutex: the reader thread goes on folding rows meanwhile.
    for (auto& record : records) {
      record.executable = record.name;
      record.name = clean_game_name(record.name);
    }
    return records;
  } catch (...) {
    return {};
  }
}

void PresentMonReader::stop() noexcept { stop_session(false); }

void PresentMonReader::stop_session(bool join) noexcept {
  running_ = false;
  if (session_) {
    session_->active = false;
    session_->child->terminate();
    session_->child->wait_for(STOP_WAIT);
    session_.reset();
  }
  if (thread_.joinable()) {
    if (join) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
}

}  // namespace zs
