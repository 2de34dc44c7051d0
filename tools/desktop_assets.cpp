// Writes the desktop's pictures as files, to look at them or to put them in the docs:
//   desktop-assets icon OUT.png          the tray icon, drawn with the system's fonts
//   desktop-assets qr TEXT OUT.png       the QR code holding TEXT
//   desktop-assets qr-base64 TEXT        the same QR code as the base64 text the panel gets
#include "desktop/png_encode.hpp"
#include "desktop/qr_image.hpp"
#include "desktop/tray_icon.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

bool write_file(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string_view cmd = argc > 1 ? argv[1] : "";
    if (cmd == "icon" && argc == 3) {
      return write_file(argv[2], zs::desktop::encode_png(zs::desktop::create_tray_icon())) ? 0 : 1;
    }
    if (cmd == "qr" && argc == 4) return write_file(argv[3], zs::desktop::qr_png(argv[2])) ? 0 : 1;
    if (cmd == "qr-base64" && argc == 3) {
      std::printf("%s\n", zs::desktop::qr_png_base64(argv[2]).c_str());
      return 0;
    }
    std::fprintf(stderr, "usage: desktop-assets icon OUT.png | qr TEXT OUT.png | qr-base64 TEXT\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "desktop-assets: %s\n", e.what());
    return 1;
  }
}
