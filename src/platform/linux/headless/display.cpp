#include "platform/display.hpp"

namespace zs::platform {

// Built without the GUI libraries: always headless.
bool display_available() { return false; }

}  // namespace zs::platform
