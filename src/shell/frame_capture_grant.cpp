/*
 * Covers both halves of the permission fix: start_grant passes the current user's SID to an
 * elevated start of the program, and run_grant, in that instance, parses it, asks for the group
 * membership and reports by message box and exit status. Both sides check the SID with
 * is_user_sid_text, and the system calls come in as function objects.
 */
#include "shell/frame_capture_grant.hpp"

#include "common/app_constants.hpp"
#include "platform/message_box.hpp"
#include "shell/catalogue.hpp"

#include <cstdint>

namespace zs {

namespace {

constexpr std::string_view USER_SID_PREFIX = "S-1-5-21-";
constexpr std::size_t USER_SID_SUB_AUTHORITIES = 4;
constexpr std::size_t USER_SID_MAX_LENGTH = 64;
constexpr unsigned MB_INFORMATION = 64;
constexpr unsigned MB_ERROR = 16;

bool is_sub_authority(std::string_view digits) {
  // Ten digits at most keep value far below the 64-bit limit, so the range check can wait until
  // the end: 4294967295 passes, 4294967296 does not.
  if (digits.empty() || digits.size() > 10) return false;
  if (digits.size() > 1 && digits[0] == '0') return false;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 0xFFFFFFFFull;
}

}  // namespace

bool is_user_sid_text(std::string_view text) {
  if (text.size() > USER_SID_MAX_LENGTH || !text.starts_with(USER_SID_PREFIX)) return false;
  std::string_view rest = text.substr(USER_SID_PREFIX.size());
  for (std::size_t i = 0; i < USER_SID_SUB_AUTHORITIES; ++i) {
    const std::size_t dash = rest.find('-');
    const bool last = i + 1 == USER_SID_SUB_AUTHORITIES;
    // Demands exactly four parts: with three, no dash is left on the third pass; with five, one is
    // still there on the fourth. Both disagree with last and are refused.
    if (last != (dash == std::string_view::npos)) return false;
    if (!is_sub_authority(rest.substr(0, dash))) return false;
    if (!last) rest.remove_prefix(dash + 1);
  }
  return true;
}

// Looks only at the start of each argument, so a malformed request counts too; grant_sid_from is
// the strict check.
bool is_grant_request(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (std::string_view(a).starts_with(GRANT_OPTION)) return true;
  return false;
}

std::optional<std::string> grant_sid_from(const std::vector<std::string>& args) {
  if (args.size() != 1) return std::nullopt;
  const std::string_view arg = args[0];
  // The size test comes before the index, so the read of '=' stays in range. A bare
  // "--grant-frame-capture" stops here; one ending in '=' fails below on its empty SID.
  if (!arg.starts_with(GRANT_OPTION) || arg.size() <= GRANT_OPTION.size() || arg[GRANT_OPTION.size()] != '=')
    return std::nullopt;
  const std::string_view sid = arg.substr(GRANT_OPTION.size() + 1);
  if (!is_user_sid_text(sid)) return std::nullopt;
  return std::string(sid);
}

std::string grant_argument(std::string_view sid) {
  return std::string(GRANT_OPTION) + "=" + std::string(sid);
}

GrantSystem system_grant() {
  return {platform::add_to_performance_log_users, platform::show_message_box};
}

int run_grant(const std::vector<std::string>& args, const GrantSystem& system) {
  const std::optional<std::string> sid = grant_sid_from(args);
  if (!sid) {
    system.message_box(t("rights_refused"), APP_NAME, MB_ERROR);
    return GRANT_REFUSED;
  }
  const platform::GroupJoin join = system.add_to_group(*sid);
  switch (join.result) {
    case platform::GroupJoin::Result::added:
      system.message_box(fill_text(t("rights_added"), {{"group", join.group_name}}), APP_NAME, MB_INFORMATION);
      return GRANT_DONE;
    case platform::GroupJoin::Result::already_member:
      system.message_box(fill_text(t("rights_already_member"), {{"group", join.group_name}}), APP_NAME,
                         MB_INFORMATION);
      return GRANT_DONE;
    // Leaves the switch for the failure box below, the only path to GRANT_FAILED.
    case platform::GroupJoin::Result::failed:
      break;
  }
  system.message_box(fill_text(t("rights_failed"), {{"reason", join.error}}), APP_NAME, MB_ERROR);
  return GRANT_FAILED;
}

ElevationSystem system_elevation() {
  return {platform::current_user_sid, platform::start_elevated};
}

std::optional<std::string> start_grant(const std::filesystem::path& program, const ElevationSystem& system) {
  const std::optional<std::string> sid = system.current_user_sid();
  // An empty optional means success to the caller, so each early failure must return a text.
  if (!sid) return std::string("the account's SID could not be read");
  // A form the elevated instance would refuse is not worth the elevation prompt.
  if (!is_user_sid_text(*sid)) return "not a local or domain account (" + *sid + ")";
  return system.start_elevated(program, grant_argument(*sid));
}

}  // namespace zs
