#include "platform/socket_error.hpp"

#include "platform/winsock_errors.hpp"

#include <windows.h>

#include <string>

namespace zs::platform {
namespace {

class WinsockCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "winsock"; }

  std::string message(int code) const override {
    if (const auto* e = find_winsock_error(code)) return std::string(e->text);
    char buffer[512];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer,
                                   sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
    if (!text.empty()) return text;
    return "Socket error " + std::to_string(code);
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    if (const auto* e = find_winsock_error(code)) return std::make_error_condition(e->condition);
    return {code, *this};
  }
};

}  // namespace

std::error_code socket_error(int native_code) noexcept {
  static const WinsockCategory category;
  return {native_code, category};
}

}  // namespace zs::platform
