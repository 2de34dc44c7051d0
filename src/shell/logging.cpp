/*
 * Turns each accepted message into one block of text and appends it to the log file in a single
 * write under the logger's mutex, so records from different threads do not interleave. The log_*
 * helpers all go through app_logger, and Logger::write drops a record below the threshold, or one
 * without an open file, before any formatting. setup_logging therefore has to run before the first
 * line worth keeping. Failure details come from exception_details, which walks nested exceptions
 * from the outermost inwards.
 */
#include "shell/logging.hpp"

#include "platform/local_time.hpp"

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zs {

namespace {

std::string demangle(const std::type_info* type) {
  if (type == nullptr) return "unknown exception";
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter; on failure
  // the pointer is null and the raw type name is used.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                              std::free);
  std::string text = status == 0 && name ? std::string(name.get()) : std::string(type->name());
  // std::throw_with_nested throws a library wrapper around the given type; name that type.
  constexpr std::string_view wrapper = "std::_Nested_exception<";
  // "std::_Nested_exception<std::runtime_error>" has 42 characters: dropping the 23 of the wrapper
  // and the closing '>' leaves the 18 of "std::runtime_error".
  if (text.size() > wrapper.size() + 1 && text.compare(0, wrapper.size(), wrapper) == 0 && text.back() == '>') {
    text = text.substr(wrapper.size(), text.size() - wrapper.size() - 1);
  }
  return text;
}

// Nested chains are short in practice; the bound keeps a cyclic or runaway chain finite.
constexpr int MAX_NESTING = 16;

// An exception_ptr can only be inspected by rethrowing it, so each level is thrown, caught and
// described here. The recursion comes after the handlers, once this level's exception is no longer
// being handled.
void describe(std::exception_ptr failure, int depth, std::vector<std::string>& out) {
  if (!failure || depth >= MAX_NESTING) return;
  // Depth 0 is indented by two spaces, depth 1 by four.
  const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
  std::exception_ptr nested;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    out.push_back(indent + demangle(abi::__cxa_current_exception_type()) + ": " + e.what());
    try {
      // Does nothing when e carries no nested exception; nested then stays null and the next call
      // returns at once.
      std::rethrow_if_nested(e);
    } catch (...) {
      nested = std::current_exception();
    }
  } catch (...) {
    // A thrown value outside std::exception has no what(), so only its type is listed and the
    // chain ends here.
    out.push_back(indent + demangle(abi::__cxa_current_exception_type()));
  }
  describe(nested, depth + 1, out);
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
    case LogLevel::critical: return "CRITICAL";
  }
  // Reached only by a value cast to LogLevel that matches no enumerator.
  return "NOTSET";
}

LogTimestamp local_timestamp_now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto since_epoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
  LogTimestamp ts;
  ts.local = platform::to_local_time(system_clock::to_time_t(now));
  // The remainder takes the sign of the dividend, so a clock before 1970 needs the second step: -1
  // gives -1, then 999.
  ts.millisecond = static_cast<int>(((since_epoch % 1000) + 1000) % 1000);
  return ts;
}

std::string format_log_line(const LogTimestamp& when, std::string_view logger_name, LogLevel level,
                            std::string_view message) {
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d", when.local.tm_year + 1900,
                when.local.tm_mon + 1, when.local.tm_mday, when.local.tm_hour, when.local.tm_min,
                when.local.tm_sec, when.millisecond);
  std::string line = stamp;
  line += " - ";
  line += logger_name;
  line += " - ";
  line += level_name(level);
  line += " - ";
  line += message;
  return line;
}

std::vector<std::string> exception_details(std::exception_ptr failure) {
  std::vector<std::string> lines;
  describe(failure, 0, lines);
  return lines;
}

Logger::Logger(std::string name, Clock clock, LogLevel threshold)
    : name_(std::move(name)), clock_(std::move(clock)), threshold_(threshold) {}

bool Logger::open(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (file_.is_open()) file_.close();
  file_.clear();
  file_.open(file, std::ios::out | std::ios::app);
  return file_.is_open();
}

bool Logger::is_open() const {
  std::lock_guard lock(mutex_);
  return file_.is_open();
}

void Logger::log(LogLevel level, std::string_view message) noexcept { write(level, message, nullptr); }

void Logger::log_with_details(LogLevel level, std::string_view message,
                              std::exception_ptr failure) noexcept {
  write(level, message, &failure);
}

// A null failure means a record without details; a pointer to an empty exception_ptr adds no lines
// either. The clock is read under the lock, so records stand in the file in the order their times
// were taken.
void Logger::write(LogLevel level, std::string_view message, const std::exception_ptr* failure) noexcept {
  if (static_cast<int>(level) < static_cast<int>(threshold_)) return;
  try {
    std::lock_guard lock(mutex_);
    if (!file_.is_open()) return;
    std::string text = format_log_line(clock_(), name_, level, message);
    text += '\n';
    if (failure != nullptr) {
      for (const std::string& line : exception_details(*failure)) {
        text += line;
        text += '\n';
      }
    }
    file_.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed per record, because the application's logger is never destroyed and an abrupt
    // process end would lose buffered lines.
    file_.flush();
    file_.clear();  // a full disk must not silence the lines after it
  } catch (...) {
    // Logging never takes the program down.
  }
}

Logger& app_logger() {
  // Never destroyed: daemon threads may still log while the process ends.
  static Logger* logger = new Logger(std::string(APP_LOGGER_NAME));
  return *logger;
}

void setup_logging(const std::filesystem::path& file) { (void)app_logger().open(file); }

void log_debug(std::string_view message) { app_logger().log(LogLevel::debug, message); }
void log_info(std::string_view message) { app_logger().log(LogLevel::info, message); }
void log_warning(std::string_view message) { app_logger().log(LogLevel::warning, message); }
void log_error(std::string_view message) { app_logger().log(LogLevel::error, message); }
void log_critical(std::string_view message) { app_logger().log(LogLevel::critical, message); }

// The header's default argument is evaluated at the call, so inside a catch block it picks up the
// exception being handled.
void log_error_with_details(std::string_view message, std::exception_ptr failure) {
  app_logger().log_with_details(LogLevel::error, message, std::move(failure));
}

void log_critical_with_details(std::string_view message, std::exception_ptr failure) {
  app_logger().log_with_details(LogLevel::critical, message, std::move(failure));
}

}  // namespace zs
