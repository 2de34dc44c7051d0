// Stand-in declarations of the QR picture functions, used only while the real ones are not in
// this source tree (see the top-level CMakeLists.txt).
#pragma once

#include <string>
#include <string_view>

namespace zs::desktop {

std::string qr_target_address(std::string_view ip, std::string_view port);
std::string qr_png_base64(std::string_view text);

}  // namespace zs::desktop
