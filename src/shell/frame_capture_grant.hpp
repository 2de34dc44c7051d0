// The one-time fix for frame capture on Windows: the panel starts this program again, elevated,
// with the single argument "--grant-frame-capture=<SID>" naming the user who pressed the
// button. That instance only adds the SID to the local group Performance Log Users
// (S-1-5-32-559), says the outcome in a message box and exits: no server, no single-instance
// lock, no settings, no log. It accepts nothing else on its command line.
#pragma once

#include "platform/frame_capture_rights.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

inline constexpr std::string_view GRANT_OPTION = "--grant-frame-capture";

// Exit statuses of the elevated instance.
inline constexpr int GRANT_DONE = 0;     // added, or already a member
inline constexpr int GRANT_FAILED = 1;   // the group call failed
inline constexpr int GRANT_REFUSED = 2;  // its command line was refused; nothing was done

// A local or domain user's SID: "S-1-5-21-" and four decimal sub-authorities (three of the
// domain, then the account's), each 1 to 10 digits without a leading zero and at most
// 4294967295; 64 characters at most.
bool is_user_sid_text(std::string_view text);

// True when any argument (after the program's name) begins with "--grant-frame-capture": the
// process is then the elevated instance and nothing else, whatever else its command line holds.
bool is_grant_request(const std::vector<std::string>& args);

// The SID when `args` is exactly one argument "--grant-frame-capture=<SID>" with a SID of the
// form above; none otherwise.
std::optional<std::string> grant_sid_from(const std::vector<std::string>& args);

// The argument the panel passes: "--grant-frame-capture=" + sid.
std::string grant_argument(std::string_view sid);

struct GrantSystem {
  std::function<platform::GroupJoin(const std::string& sid)> add_to_group;
  std::function<void(std::string_view text, std::string_view title, unsigned style)> message_box;
};
// The real group call and message box.
GrantSystem system_grant();

// The elevated instance: checks `args`, adds the SID through `system`, shows the outcome in the
// language in force, and returns one of the GRANT_ statuses.
int run_grant(const std::vector<std::string>& args, const GrantSystem& system);

struct ElevationSystem {
  std::function<std::optional<std::string>()> current_user_sid;
  std::function<std::optional<std::string>(const std::filesystem::path&, const std::string&)> start_elevated;
};
ElevationSystem system_elevation();

// The panel's button: starts `program` elevated with the grant argument for the current user.
// None when it was started; otherwise what went wrong ("cancelled" when the user declined).
std::optional<std::string> start_grant(const std::filesystem::path& program, const ElevationSystem& system);

}  // namespace zs
