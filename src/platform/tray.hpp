// The tray icon: an icon with a name, an image, a title (the tooltip) and a menu of items.
// Linux: libayatana-appindicator3 (StatusNotifierItem, with its own XEmbed fallback), driven on
// the GTK main thread; run_tray_icon hands the creation to that thread and blocks the calling
// thread until the icon is stopped. Windows: Shell_NotifyIconW on the calling thread, with a
// hidden window of its own and that thread's message loop (src/platform/windows/tray.cpp);
// the menu is built afresh each time it opens; a click on the icon runs the default item.
#pragma once

#include "common/rgb_image.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zs::platform {

class TrayControl {
 public:
  virtual ~TrayControl() = default;
  // Removes the icon and ends run_tray_icon; callable from an item's action.
  virtual void stop() = 0;
};

struct TrayMenuItem {
  std::string text;
  std::function<std::string()> text_function;  // when set, asked instead of text
  std::function<void(TrayControl&)> action;    // none: nothing happens when chosen
  bool enabled = true;
  bool is_default = false;         // what a click on the icon itself does
  std::function<bool()> checked;   // when set, a check item showing its result
};

struct TrayIconSpec {
  std::string name;
  RgbImage image;  // 64 x 64
  std::string title;
  std::vector<TrayMenuItem> menu;
};

// The text of an item as the menu shows it now.
inline std::string tray_item_text(const TrayMenuItem& item) {
  return item.text_function ? item.text_function() : item.text;
}

// Shows the icon and returns when it was stopped. Text functions and check states are asked
// whenever the menu is built or about to be shown; actions run on the GUI thread. Throws
// std::runtime_error when the icon cannot be made.
void run_tray_icon(const TrayIconSpec& icon_spec);

}  // namespace zs::platform
