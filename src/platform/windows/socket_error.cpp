/*
 * Gives Winsock codes their own error category, with texts from the portable table first, then
 * from Windows, then a plain number.
 */
#include "platform/socket_error.hpp"

#include "platform/windows/win_error.hpp"
#include "platform/winsock_errors.hpp"

#include <string>

namespace zs::platform {
namespace {

class WinsockCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "winsock"; }

  std::string message(int code) const override {
    if (const auto* e = find_winsock_error(code)) return std::string(e->text);
    std::string text = win::system_text(static_cast<unsigned long>(static_cast<unsigned int>(code)));
    if (!text.empty()) return text;
    return "Socket error " + std::to_string(code);
  }

  // A code in the table compares equal to its portable condition; others stand only for
  // themselves.
  std::error_condition default_error_condition(int code) const noexcept override {
    if (const auto* e = find_winsock_error(code)) return std::make_error_condition(e->condition);
    return {code, *this};
  }
};

}  // namespace

std::error_code socket_error(int native_code) noexcept {
  // Categories are compared by address, so all codes must share this one object.
  static const WinsockCategory category;
  return {native_code, category};
}

}  // namespace zs::platform
