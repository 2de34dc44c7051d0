/*
 * Always throws std::runtime_error, so a headless caller has to catch it.
 */
#include "platform/tray.hpp"

#include <stdexcept>

namespace zs::platform {

void run_tray_icon(const TrayIconSpec& /*icon_spec*/) {
  throw std::runtime_error("the tray icon is not available in this build");
}

}  // namespace zs::platform
