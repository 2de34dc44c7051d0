// The application's log: one file (server_debug.log in the storage folder), threshold ERROR,
// lines "2026-12-20 23:05:01,123 - zelvaro_server - ERROR - message" in local time. A line
// written with details is followed by the failure: the exception's type and message, then
// each exception nested in it, one per line, indented one step deeper per level.
#pragma once

#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
std::string_view level_name(LogLevel level);

struct LogTimestamp {
  std::tm local{};      // calendar fields in local time
  int millisecond = 0;  // 0..999
};

LogTimestamp local_timestamp_now();

// One record without its trailing line end: "<YYYY-MM-DD HH:MM:SS,mmm> - <name> - <LEVEL> - <message>".
std::string format_log_line(const LogTimestamp& when, std::string_view logger_name, LogLevel level,
                            std::string_view message);

// The lines that follow a record with details; none for an empty pointer.
std::vector<std::string> exception_details(std::exception_ptr failure);

class Logger {
 public:
  using Clock = std::function<LogTimestamp()>;

  explicit Logger(std::string name, Clock clock = local_timestamp_now,
                  LogLevel threshold = LogLevel::error);

  // Opens file for appending (created when missing); false when it cannot be opened, and the
  // logger then writes nothing. Replaces any file opened before.
  bool open(const std::filesystem::path& file);
  bool is_open() const;

  // Records below the threshold are dropped; nothing here throws.
  void log(LogLevel level, std::string_view message) noexcept;
  void log_with_details(LogLevel level, std::string_view message, std::exception_ptr failure) noexcept;

 private:
  void write(LogLevel level, std::string_view message, const std::exception_ptr* failure) noexcept;

  const std::string name_;
  const Clock clock_;
  const LogLevel threshold_;
  mutable std::mutex mutex_;
  std::ofstream file_;  // under mutex_
};

inline constexpr std::string_view APP_LOGGER_NAME = "zelvaro_server";

// The one logger of the application's own lines ("zelvaro_server", threshold ERROR). Until
// setup_logging succeeds it has no file and drops everything.
Logger& app_logger();
// Opens the log file; a failure is ignored and the program runs without a log file.
void setup_logging(const std::filesystem::path& file);

void log_debug(std::string_view message);
void log_info(std::string_view message);
void log_warning(std::string_view message);
void log_error(std::string_view message);
void log_critical(std::string_view message);
void log_error_with_details(std::string_view message, std::exception_ptr failure = std::current_exception());
void log_critical_with_details(std::string_view message,
                               std::exception_ptr failure = std::current_exception());

}  // namespace zs
