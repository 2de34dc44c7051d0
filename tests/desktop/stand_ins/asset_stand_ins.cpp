// Stand-ins of the QR picture and the tray icon: the address text as specified, no QR encoder
// (every QR call fails) and the plain fallback icon.
#include "desktop/qr_image.hpp"
#include "desktop/tray_icon.hpp"

#include <stdexcept>

namespace zs::desktop {

std::string qr_target_address(std::string_view ip, std::string_view port) {
  return "http://" + std::string(ip) + ":" + std::string(port) + "/connect?ip=" + std::string(ip) +
         "&port=" + std::string(port);
}

std::string qr_png_base64(std::string_view) { throw std::runtime_error("no QR encoder in this build"); }

RgbImage create_tray_icon() { return RgbImage(64, 64, 0, 255, 255); }

}  // namespace zs::desktop
