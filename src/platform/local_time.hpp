// Calendar time in the machine's time zone (localtime_r / localtime_s).
#pragma once

#include <ctime>

namespace zs::platform {

// The broken-down local time of t; all fields zero when the OS cannot convert it.
std::tm to_local_time(std::time_t t) noexcept;

}  // namespace zs::platform
