#include "platform/tray.hpp"

#include "platform/linux/gtk/gui_thread.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#if !defined(__clang__)  // a GCC-only warning: clang knows no such group
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

// A private folder for the icon file (the indicator takes its image only by file name):
// $XDG_RUNTIME_DIR/zelvaro-server, else zelvaro-server-<uid> in the temporary folder; one
// folder per user, so runs leave nothing behind but one small file.
fs::path icon_folder() {
  fs::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    folder = fs::path(runtime) / "zelvaro-server";
  } else {
    folder = fs::temp_directory_path() / ("zelvaro-server-" + std::to_string(getuid()));
  }
  // EEXIST is accepted because an earlier run may have made the folder, so the mode asked for here
  // proves nothing about it; the test below does.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "mkdir(" + folder.string() + ")");
  }
  struct stat info {};
  // lstat looks at a symbolic link itself, so a link under this name fails the directory test
  // instead of standing for its target.
  if (lstat(folder.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "lstat(" + folder.string() + ")");
  }
  // Any group or other permission refuses the folder: 0755 & 0077 is 0055, while 0700 & 0077 is 0.
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 0077) != 0) {
    throw std::runtime_error("the icon folder " + folder.string() + " is not this user's private folder");
  }
  return folder;
}

void write_icon_png(const fs::path& file, const RgbImage& image) {
  // Three bytes per pixel without row padding: 32 x 32 needs 3072. Widening before multiplying
  // keeps a large size from overflowing int.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
    throw std::invalid_argument("the tray icon image has no valid size");
  }
  if (stbi_write_png(file.c_str(), image.width, image.height, 3, image.pixels.data(), image.width * 3) == 0) {
    throw std::runtime_error("cannot write the tray icon file " + file.string());
  }
}

class GtkTray;

// Handler data for one menu item, since a signal handler gets a single data pointer.
struct ItemBinding {
  GtkTray* tray = nullptr;
  std::size_t index = 0;
};

class GtkTray final : public TrayControl {
 public:
  explicit GtkTray(TrayIconSpec icon_spec) : spec_(std::move(icon_spec)) {}

  // GUI thread.
  void create();
  void stop() override;

  void wait_until_stopped() {
    std::unique_lock lock(mutex_);
    stopped_changed_.wait(lock, [this] { return stopped_; });
  }

 private:
  static void on_activate(GtkMenuItem*, gpointer binding);
  static gboolean on_about_to_show(DbusmenuMenuitem*, gpointer self);
  static void on_menu_show(GtkWidget*, gpointer self);
  void refresh();
  void remove_files() noexcept;

  const TrayIconSpec spec_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<GtkWidget*> widgets_;
  // Held by pointer so the addresses given to the signal handlers stay put while the vector grows.
  std::vector<std::unique_ptr<ItemBinding>> bindings_;
  bool refreshing_ = false;
  fs::path folder_;
  fs::path icon_file_;

  std::mutex mutex_;
  std::condition_variable stopped_changed_;
  bool stopped_ = false;  // under mutex_
};

void GtkTray::create() {
  folder_ = icon_folder();
  icon_file_ = folder_ / "tray-icon.png";
  write_icon_png(icon_file_, spec_.image);

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
    const TrayMenuItem& item = spec_.menu[i];
    const std::string text = tray_item_text(item);
    GtkWidget* widget = item.checked ? gtk_check_menu_item_new_with_label(text.c_str())
                                     : gtk_menu_item_new_with_label(text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    bindings_.push_back(std::make_unique<ItemBinding>(ItemBinding{this, i}));
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), bindings_.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    // One by one rather than gtk_widget_show_all on the unattached menu.
    gtk_widget_show(widget);
    widgets_.push_back(widget);
  }
  // The XEmbed fallback pops the GtkMenu up itself.
  g_signal_connect(menu_, "show", G_CALLBACK(on_menu_show), this);
  refresh();

  indicator_ = app_indicator_new(spec_.name.c_str(), icon_file_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) {
    remove_files();
    throw std::runtime_error("app_indicator_new failed");
  }
  app_indicator_set_title(indicator_, spec_.title.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
    // Each call replaces the target, so with several defaults the last one wins.
    if (spec_.menu[i].is_default) app_indicator_set_secondary_activate_target(indicator_, widgets_[i]);
  }
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  // A StatusNotifier host reads the menu over D-Bus and never shows the GtkMenu: refresh when
  // the host says it is about to show it.
  DbusmenuServer* server = nullptr;
  g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
  if (server != nullptr) {
    DbusmenuMenuitem* root = nullptr;
    g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
    if (root != nullptr) {
      g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(on_about_to_show), this);
      g_object_unref(root);
    }
    g_object_unref(server);
  }
}

// Brings labels and check marks in line with the spec's functions, item by item, so one that
// throws does not hold back the rest. Unchanged values are not written again. GTK emits activate
// when a check state is set, and on_activate returns early on the flag.
void GtkTray::refresh() {
  refreshing_ = true;  // setting a check state must not run the item's action
  for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
    const TrayMenuItem& item = spec_.menu[i];
    try {
      if (item.text_function) {
        const std::string text = item.text_function();
        if (text != gtk_menu_item_get_label(GTK_MENU_ITEM(widgets_[i]))) {
          gtk_menu_item_set_label(GTK_MENU_ITEM(widgets_[i]), text.c_str());
        }
      }
      if (item.checked) {
        const gboolean on = item.checked() ? TRUE : FALSE;
        if (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widgets_[i])) != on) {
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widgets_[i]), on);
        }
      }
    } catch (...) {
      // The item keeps what it showed.
    }
  }
  refreshing_ = false;
}

void GtkTray::on_activate(GtkMenuItem*, gpointer data) {
  auto& binding = *static_cast<ItemBinding*>(data);
  GtkTray& tray = *binding.tray;
  // A null indicator_ means the tray is not up yet or already stopped.
  if (tray.refreshing_ || tray.indicator_ == nullptr) return;
  const TrayMenuItem& item = tray.spec_.menu[binding.index];
  if (!item.enabled) return;
  if (item.action) {
    try {
      // The action gets the tray and may call stop(), which clears indicator_; the test after it
      // then skips the refresh.
      item.action(tray);
    } catch (...) {
    }
  }
  // GTK flipped the check mark itself; it shows the real state instead.
  if (tray.indicator_ != nullptr) tray.refresh();
}

gboolean GtkTray::on_about_to_show(DbusmenuMenuitem*, gpointer self) {
  static_cast<GtkTray*>(self)->refresh();
  return TRUE;
}

void GtkTray::on_menu_show(GtkWidget*, gpointer self) { static_cast<GtkTray*>(self)->refresh(); }

// Takes the icon down, then wakes run_tray_icon. A second call finds null pointers and an empty
// path and only sets the flag again. The flag comes last, so the icon file has been dealt with
// when the waiter goes on.
void GtkTray::stop() {
  if (indicator_ != nullptr) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    // Dropping the indicator takes its item off the session bus.
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  if (menu_ != nullptr) {
    // The menu goes once the activation that may be running on it has returned.
    GtkWidget* menu = menu_;
    menu_ = nullptr;
    // The unref gives back the reference create() took; destroying alone would not free the menu.
    g_idle_add(
        [](gpointer m) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(m));
          g_object_unref(m);
          return G_SOURCE_REMOVE;
        },
        menu);
  }
  remove_files();
  std::lock_guard lock(mutex_);
  stopped_ = true;
  stopped_changed_.notify_all();
}

void GtkTray::remove_files() noexcept {
  if (icon_file_.empty()) return;
  std::error_code ec;
  fs::remove(icon_file_, ec);
  fs::remove(folder_, ec);  // only when empty
  // An empty path marks the work as done for later calls.
  icon_file_.clear();
}

}  // namespace

// Call it from a thread that does not iterate the main context: the wait would otherwise block the
// loop that delivers menu events, and no click could stop the tray.
void run_tray_icon(const TrayIconSpec& icon_spec) {
  // Lives until the process ends: the menu's signal handlers hold it.
  auto* tray = new GtkTray(icon_spec);
  // The GUI loop has 60 seconds to take the call, in place of the default 10; an exception from
  // create() is rethrown here.
  gtk::invoke_and_wait([tray] { tray->create(); }, std::chrono::seconds(60));
  tray->wait_until_stopped();
}

}  // namespace zs::platform
