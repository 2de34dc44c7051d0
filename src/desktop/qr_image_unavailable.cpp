// A build without the QR encoder: the address text is still made, the picture is not.
#include "desktop/qr_image.hpp"

#include <stdexcept>

namespace zs::desktop {

std::vector<std::uint8_t> qr_png(std::string_view) {
  throw std::runtime_error("QR code: this build has no QR encoder");
}

}  // namespace zs::desktop
