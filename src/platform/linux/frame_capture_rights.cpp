#include "platform/frame_capture_rights.hpp"

namespace zs::platform {

std::optional<std::string> current_user_sid() { return std::nullopt; }

GroupJoin add_to_performance_log_users(const std::string&) {
  GroupJoin join;
  join.error = "not supported on this system";
  return join;
}

std::optional<std::string> start_elevated(const std::filesystem::path&, const std::string&) {
  return "not supported on this system";
}

}  // namespace zs::platform
