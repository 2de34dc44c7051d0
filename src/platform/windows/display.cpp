#include "platform/display.hpp"

namespace zs::platform {

// The Windows panel and tray are not built yet: the program serves headless.
bool display_available() { return false; }

}  // namespace zs::platform
