#include "platform/frame_capture_rights.hpp"

#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

#include <windows.h>
#include <lm.h>
#include <sddl.h>
#include <shellapi.h>

#include <memory>
#include <vector>

namespace zs::platform {

namespace {

constexpr wchar_t PERFORMANCE_LOG_USERS_SID[] = L"S-1-5-32-559";

// "NetLocalGroupAddMembers: Access denied (error 5)".
std::string call_error(std::string_view call, unsigned long code) {
  return std::string(call) + ": " + win::win32_error(code).message();
}

struct LocalSid {
  PSID sid = nullptr;
  ~LocalSid() {
    if (sid) LocalFree(sid);
  }
};

}  // namespace

std::optional<std::string> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> buffer(size == 0 ? 1 : size);
  const BOOL got = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!got) return std::nullopt;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) return std::nullopt;
  std::string sid = win::narrow(text);
  LocalFree(text);
  return sid;
}

GroupJoin add_to_performance_log_users(const std::string& sid) {
  GroupJoin join;
  LocalSid member;
  if (!ConvertStringSidToSidW(win::widen(sid).c_str(), &member.sid)) {
    join.error = call_error("ConvertStringSidToSidW", GetLastError());
    return join;
  }
  LocalSid group;
  if (!ConvertStringSidToSidW(PERFORMANCE_LOG_USERS_SID, &group.sid)) {
    join.error = call_error("ConvertStringSidToSidW(S-1-5-32-559)", GetLastError());
    return join;
  }
  wchar_t name[256];
  DWORD name_size = 256;
  wchar_t domain[256];
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  if (!LookupAccountSidW(nullptr, group.sid, name, &name_size, domain, &domain_size, &use)) {
    join.error = call_error("LookupAccountSidW(S-1-5-32-559)", GetLastError());
    return join;
  }
  join.group_name = win::narrow(name);
  LOCALGROUP_MEMBERS_INFO_0 info{};
  info.lgrmi0_sid = member.sid;
  const NET_API_STATUS status =
      NetLocalGroupAddMembers(nullptr, name, 0, reinterpret_cast<LPBYTE>(&info), 1);
  if (status == NERR_Success) {
    join.result = GroupJoin::Result::added;
  } else if (status == ERROR_MEMBER_IN_ALIAS) {
    join.result = GroupJoin::Result::already_member;
  } else {
    join.error = call_error("NetLocalGroupAddMembers", status);
  }
  return join;
}

std::optional<std::string> start_elevated(const std::filesystem::path& program, const std::string& argument) {
  const std::wstring file = program.wstring();
  const std::wstring parameters = win::widen(argument);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return std::nullopt;
  const DWORD err = GetLastError();
  if (err == ERROR_CANCELLED) return "cancelled";
  return call_error("ShellExecuteExW", err);
}

}  // namespace zs::platform
