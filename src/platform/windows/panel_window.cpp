/*
 * Stands in for the panel window where there is none: it reports no web view, and running a panel
 * throws without calling either callback.
 */
#include "platform/panel_window.hpp"

#include <stdexcept>

namespace zs::platform {

bool embedded_web_view_available() { return false; }

void run_panel(const PanelWindowOptions& /*options*/, BridgeHandler /*bridge*/,
               std::function<void(PanelWindow&)> /*background*/) {
  throw std::runtime_error("the panel window is not available in this build");
}

}  // namespace zs::platform
