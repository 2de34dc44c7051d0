// The parts of the QR code that need no encoder: its text and the base64 form of its picture.
#include "desktop/qr_image.hpp"

namespace zs::desktop {

std::string qr_target_address(std::string_view ip, std::string_view port) {
  std::string out = "http://";
  out += ip;
  out += ':';
  out += port;
  out += "/connect?ip=";
  out += ip;
  out += "&port=";
  out += port;
  return out;
}

std::string qr_png_base64(std::string_view text) {
  return base64_encode(qr_png(text));
}

}  // namespace zs::desktop
