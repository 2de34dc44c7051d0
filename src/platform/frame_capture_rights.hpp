// What frame capture needs from the system: a real-time trace session is open to
// administrators and to members of the local group "Performance Log Users" (well-known SID
// S-1-5-32-559). The program can add the signed-in user to that group once, from an instance
// of itself started elevated. Windows only; on Linux every call says it is not supported.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zs::platform {

// Whether this system has the fix at all (Windows).
#ifdef _WIN32
inline constexpr bool FRAME_CAPTURE_FIX_AVAILABLE = true;
#else
inline constexpr bool FRAME_CAPTURE_FIX_AVAILABLE = false;
#endif

// The SID of the user this process runs as, in string form ("S-1-5-21-…"); none when it
// cannot be read (and on Linux).
std::optional<std::string> current_user_sid();

struct GroupJoin {
  enum class Result { added, already_member, failed };
  Result result = Result::failed;
  std::string group_name;  // as the system names the group (localized); may be empty on failure
  std::string error;       // on failure: the call and its error, e.g. "NetLocalGroupAddMembers: 5"
};

// Adds the account `sid` (string form) to the local group with the well-known SID
// S-1-5-32-559, whose name is looked up from that SID (names are localized).
GroupJoin add_to_performance_log_users(const std::string& sid);

// Starts `program` elevated (the "runas" verb, which asks the user) with the one `argument`,
// and does not wait for it. None when it was started; otherwise what went wrong
// ("cancelled" when the user declined).
std::optional<std::string> start_elevated(const std::filesystem::path& program, const std::string& argument);

}  // namespace zs::platform
