#include "readers/presentmon_reader.hpp"

#include "readers/game_name.hpp"

#include <algorithm>
#include <cctype>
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
// A child whose output has ended is collected within this, or ended.
constexpr auto END_WAIT = std::chrono::milliseconds(200);
// Text before the header kept to look for it; longer text keeps only its tail.
constexpr std::size_t PRE_HEADER_LIMIT = 16 * 1024;
constexpr std::size_t PRE_HEADER_TAIL = 32;
// The header row is the first line that names this column; lines before it are messages.
constexpr std::string_view HEADER_MARK = "ProcessID";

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

bool says_access_denied(std::string_view text) {
  constexpr std::string_view needle = "access denied";
  if (text.size() < needle.size()) return false;
  const auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
  return it != text.end();
}

bool PresentMonStartGate::may_start(double now) const {
  if (denied_at_ && now < *denied_at_ + DENIED_WAIT_SECONDS) return false;
  const auto recent = std::count_if(starts_.begin(), starts_.end(),
                                    [now](double t) { return t > now - WINDOW_SECONDS; });
  return recent < STARTS_PER_MINUTE;
}

void PresentMonStartGate::started(double now) {
  std::erase_if(starts_, [now](double t) { return t <= now - WINDOW_SECONDS; });
  starts_.push_back(now);
}

void PresentMonStartGate::denied(double now) { denied_at_ = now; }

void PresentMonStartGate::retry_now() {
  denied_at_.reset();
  starts_.clear();
}

// One started child: the reader thread keeps it until the child's output ends, so a stopped
// session lives on until its thread has finished.
struct PresentMonReader::Session {
  explicit Session(std::unique_ptr<platform::ChildProcess> c) : child(std::move(c)) {}
  std::unique_ptr<platform::ChildProcess> child;
  std::atomic<bool> active{true};  // cleared by stop; read before every row
  // Set by the reader thread just before it ends on the end of output.
  std::atomic<bool> ended_before_header{false};
  std::atomic<bool> denied{false};  // "access denied" came before the header
  std::atomic<bool> have_header{false};
};

PresentMonReader::PresentMonReader(std::string presentmon_path, std::filesystem::path base_folder,
                                   Clock clock, Launcher launcher)
    : presentmon_path_(std::move(presentmon_path)),
      base_folder_(std::move(base_folder)),
      clock_(clock ? std::move(clock) : Clock(system_wall_clock)),
      launcher_(launcher ? std::move(launcher)
                         : Launcher([](const std::filesystem::path& program, const std::vector<std::string>& args) {
                             // Its error stream too: the "access denied" message comes there.
                             return platform::start_child_process(program, args,
                                                                  platform::ChildErrors::with_output);
                           })) {}

PresentMonReader::~PresentMonReader() { stop_session(true); }

std::filesystem::path PresentMonReader::full_path() const {
  return base_folder_ / path_from_utf8_text(presentmon_path_);
}

void PresentMonReader::report(SourceState state, std::string detail) {
  if (report_) report_(state, std::move(detail));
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
        // The board says it on every system: the reader runs a PresentMon.exe put beside the
        // program wherever it is.
        report(SourceState::absent, "PresentMon.exe not found at " + path_text(full));
        reported_missing_ = full;
      }
      return false;
    }
    reported_missing_.reset();

    const double now = clock_();
    if (retry_asked_.exchange(false)) gate_.retry_now();
    if (!gate_.may_start(now)) return false;
    gate_.started(now);
    std::shared_ptr<Session> session;
    try {
      session = std::make_shared<Session>(launcher_(full, PRESENTMON_ARGS));
    } catch (const std::exception& e) {
      console_line(std::string("Failed to start PresentMon: ") + e.what());
      report(SourceState::failed, std::string("cannot start: ") + e.what());
      return false;
    }
    session_ = session;
    running_ = true;
    // A thread of an earlier, stopped session is not waited for.
    if (thread_.joinable()) thread_.detach();
    try {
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
    bool have_header = false;
    std::string before_header;  // messages, and the start of the header while it comes in
    for (;;) {
      const std::size_t n = session->child->read(buffer);
      if (!session->active.load()) return;
      // Rows that arrived together share one time stamp.
      const double now = clock();
      if (n == 0) {
        if (!have_header) {
          // Read on the listing's thread, which decides when to start it again.
          session->ended_before_header = true;
          return;
        }
        csv.finish(now, &session->active);
        report(SourceState::failed, "output ended");
        return;  // output ended: the child has exited
      }
      std::string_view chunk(buffer.data(), n);
      if (!have_header) {
        before_header.append(chunk);
        const std::size_t mark = before_header.find(HEADER_MARK);
        if (mark == std::string::npos) {
          if (says_access_denied(before_header)) session->denied = true;
          if (before_header.size() > PRE_HEADER_LIMIT) before_header.erase(0, before_header.size() - PRE_HEADER_TAIL);
          continue;
        }
        const std::size_t line_end = before_header.find_last_of("\r\n", mark);
        const std::size_t line_start = line_end == std::string::npos ? 0 : line_end + 1;
        have_header = true;
        session->have_header = true;
        report(SourceState::ok, "reading frames");
        const std::string rest = before_header.substr(line_start);
        before_header = std::string();
        if (!csv.ingest(rest, now, &session->active)) return;
        continue;
      }
      if (!csv.ingest(chunk, now, &session->active)) return;
    }
  } catch (const std::exception& e) {
    console_line(std::string("PresentMon read loop error: ") + e.what());
    try {
      report(SourceState::failed, std::string("output unreadable: ") + e.what());
    } catch (...) {
    }
  }
}

void PresentMonReader::collect_early_end(double now) {
  auto status = session_->child->wait_for(END_WAIT);
  if (!status) {
    session_->child->terminate();
    status = session_->child->wait_for(END_WAIT);
  }
  const std::string exit = status ? " (exit " + std::to_string(*status) + ")" : "";
  if (session_->denied) {
    gate_.denied(now);
    denied_ = true;
    console_line("PresentMon: access denied" + exit + "; trying again in a minute");
    report(SourceState::needs_permission, "access denied" + exit);
  } else {
    console_line("PresentMon ended before any output" + exit);
    report(SourceState::failed, "ended before any output" + exit);
  }
  session_.reset();
  if (thread_.joinable()) thread_.join();  // it has ended or is about to
  running_ = false;
}

std::vector<ProcessRecord> PresentMonReader::get_latest_processes(double timeout_seconds) noexcept {
  try {
    if (running_ && session_) {
      if (session_->ended_before_header) {
        collect_early_end(clock_());
      } else if (session_->have_header && denied_) {
        denied_ = false;
      }
    }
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
