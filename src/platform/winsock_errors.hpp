// The WinSock error codes that socket calls report, with the POSIX error each stands for and
// that error's text as the C library of Linux words it. The C library of the Windows build
// knows none of these codes ("Unknown error"), so its socket errors take their text from here
// and read the same on both builds. Plain data; no system header needed.
#pragma once

#include <string_view>
#include <system_error>

namespace zs::platform {

struct WinsockError {
  int code;
  std::errc condition;
  std::string_view text;
};

inline constexpr WinsockError kWinsockErrors[] = {
    {10004, std::errc::interrupted, "Interrupted system call"},
    {10009, std::errc::bad_file_descriptor, "Bad file descriptor"},
    {10013, std::errc::permission_denied, "Permission denied"},
    {10014, std::errc::bad_address, "Bad address"},
    {10022, std::errc::invalid_argument, "Invalid argument"},
    {10024, std::errc::too_many_files_open, "Too many open files"},
    {10035, std::errc::operation_would_block, "Resource temporarily unavailable"},
    {10036, std::errc::operation_in_progress, "Operation now in progress"},
    {10037, std::errc::connection_already_in_progress, "Operation already in progress"},
    {10038, std::errc::not_a_socket, "Socket operation on non-socket"},
    {10039, std::errc::destination_address_required, "Destination address required"},
    {10040, std::errc::message_size, "Message too long"},
    {10041, std::errc::wrong_protocol_type, "Protocol wrong type for socket"},
    {10042, std::errc::no_protocol_option, "Protocol not available"},
    {10043, std::errc::protocol_not_supported, "Protocol not supported"},
    {10045, std::errc::operation_not_supported, "Operation not supported"},
    {10047, std::errc::address_family_not_supported, "Address family not supported by protocol"},
    {10048, std::errc::address_in_use, "Address already in use"},
    {10049, std::errc::address_not_available, "Cannot assign requested address"},
    {10050, std::errc::network_down, "Network is down"},
    {10051, std::errc::network_unreachable, "Network is unreachable"},
    {10052, std::errc::network_reset, "Network dropped connection on reset"},
    {10053, std::errc::connection_aborted, "Software caused connection abort"},
    {10054, std::errc::connection_reset, "Connection reset by peer"},
    {10055, std::errc::no_buffer_space, "No buffer space available"},
    {10056, std::errc::already_connected, "Transport endpoint is already connected"},
    {10057, std::errc::not_connected, "Transport endpoint is not connected"},
    {10060, std::errc::timed_out, "Connection timed out"},
    {10061, std::errc::connection_refused, "Connection refused"},
    {10062, std::errc::too_many_symbolic_link_levels, "Too many levels of symbolic links"},
    {10063, std::errc::filename_too_long, "File name too long"},
    {10065, std::errc::host_unreachable, "No route to host"},
};

// The entry of a WinSock code, or null for a code not listed.
constexpr const WinsockError* find_winsock_error(int code) noexcept {
  for (const auto& e : kWinsockErrors)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace zs::platform
