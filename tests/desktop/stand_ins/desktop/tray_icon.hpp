// Stand-in declaration of the tray icon drawing, used only while the real one is not in this
// source tree (see the top-level CMakeLists.txt).
#pragma once

#include "common/rgb_image.hpp"

namespace zs::desktop {

RgbImage create_tray_icon();

}  // namespace zs::desktop
