// The donation page that the panel's support link opens: the payment service's donation form
// for the project's account, in Brazilian reals. Start-up may supply other values.
#pragma once

#include <string_view>

namespace zs {

inline constexpr std::string_view DONATION_HOST = "www.paypal.com";
// The project's account at the payment service.
inline constexpr std::string_view DONATION_ACCOUNT = "donate@zelvaro.com";

}  // namespace zs
