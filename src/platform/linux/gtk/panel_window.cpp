/*
 * Shows a frameless GTK window holding a WebKit view and blocks in the GTK main loop until that
 * window is destroyed. The page calls window.bridge functions, whose messages arrive on the GUI
 * thread and go to the caller's handler, except the drag request, which moves the window. In the
 * other direction, a background routine on its own thread calls the panel, and those calls are
 * carried to the GUI thread and waited for. The window pointer is the shared state: set once the
 * window is built, cleared when it is destroyed, and tested before use.
 */
#include "platform/panel_window.hpp"

#include "platform/linux/gtk/gui_thread.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace zs::platform {
namespace {

// window.bridge: one function per method, each posting {method, args} to the "bridge" message
// handler; postMessage returns the Promise of the reply.
std::string bridge_shim() {
  // Quotes are added without escaping, so a name must hold no quote or backslash. Methods a and b
  // give 'a','b', and the drag name closes the list.
  std::string names;
  for (auto name : BRIDGE_METHODS) names += "'" + std::string(name) + "',";
  names += "'" + std::string(WINDOW_DRAG_METHOD) + "'";
  return "(function () {\n"
         "  const names = [" + names + "];\n"
         "  const api = {};\n"
         "  for (const n of names) api[n] = (...args) => "
         "window.webkit.messageHandlers.bridge.postMessage({method: n, args: args});\n"
         "  Object.defineProperty(window, 'bridge', {value: Object.freeze(api), writable: false});\n"
         "})();\n";
}

class GtkPanel final : public PanelWindow {
 public:
  explicit GtkPanel(BridgeHandler bridge) : bridge_(std::move(bridge)) {}

  void show() override {
    on_gui([](GtkPanel& p) {
      gtk_widget_show(p.window_);
      gtk_window_present(GTK_WINDOW(p.window_));
    });
  }
  // Hiding keeps the widget, so on_destroy does not run and the main loop goes on.
  void hide() override { on_gui([](GtkPanel& p) { gtk_widget_hide(p.window_); }); }
  void minimize() override { on_gui([](GtkPanel& p) { gtk_window_iconify(GTK_WINDOW(p.window_)); }); }
  void maximize() override { on_gui([](GtkPanel& p) { gtk_window_maximize(GTK_WINDOW(p.window_)); }); }
  void restore() override {
    on_gui([](GtkPanel& p) {
      gtk_window_deiconify(GTK_WINDOW(p.window_));
      gtk_window_unmaximize(GTK_WINDOW(p.window_));
    });
  }
  void resize(int width, int height) override {
    // Checked on the caller's thread, before any hand-over: resize(0, 600) throws with 0x600 in
    // the text.
    if (width <= 0 || height <= 0) {
      throw std::invalid_argument("window size must be positive: " + std::to_string(width) + "x" +
                                  std::to_string(height));
    }
    on_gui([width, height](GtkPanel& p) { gtk_window_resize(GTK_WINDOW(p.window_), width, height); });
  }
  void evaluate_script(const std::string& script) override {
    on_gui([&script](GtkPanel& p) {
      // With no callback the script's result and errors are dropped, and the call returns without
      // waiting for the script to finish.
      webkit_web_view_evaluate_javascript(p.view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }
  void destroy() override {
    // Emits the destroy signal, so on_destroy has cleared window_ by the time this returns; a
    // second destroy() then throws from on_gui.
    on_gui([](GtkPanel& p) { gtk_widget_destroy(p.window_); });
  }

  void build(const PanelWindowOptions& options);

 private:
  template <typename F>
  void on_gui(F f) {
    // The test runs inside the call, on the GUI thread, because the window may go between queuing
    // and running. Its exception, or one from f, travels back to the calling thread through
    // invoke_and_wait. From a bridge handler, already on the GUI thread, the call runs at once.
    gtk::invoke_and_wait([this, f] {
      if (window_ == nullptr) throw std::runtime_error("the panel window is gone");
      f(*this);
    });
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void begin_drag();

  BridgeHandler bridge_;
  GtkWidget* window_ = nullptr;  // GUI thread only
  WebKitWebView* view_ = nullptr;
  // The primary button's press that is still held, for moving the window.
  bool pressed_ = false;
  guint button_ = 0;
  gdouble x_root_ = 0, y_root_ = 0;
  guint32 press_time_ = 0;
};

// Turns a message such as {method: 'm', args: [1, 'x']} into a method name and a JSON array.
// Without a string as method the name stays empty and nothing runs; args that are not an array
// become an empty one. The handler runs on the GUI thread, so the window stays unresponsive until
// it returns.
gboolean GtkPanel::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto& panel = *static_cast<GtkPanel*>(self);
  std::string method;
  Json args = Json::array();
  if (jsc_value_is_object(message)) {
    JSCValue* name = jsc_value_object_get_property(message, "method");
    if (jsc_value_is_string(name)) {
      char* text = jsc_value_to_string(name);
      method = text;
      g_free(text);
    }
    g_object_unref(name);
    JSCValue* list = jsc_value_object_get_property(message, "args");
    if (jsc_value_is_array(list)) {
      char* text = jsc_value_to_json(list, 0);
      if (text != nullptr) {
        try {
          args = json::parse(text);
        } catch (...) {
          args = Json::array();
        }
        g_free(text);
      }
    }
    g_object_unref(list);
  }
  if (method == WINDOW_DRAG_METHOD) {
    panel.begin_drag();
  } else if (!method.empty() && panel.bridge_) {
    try {
      panel.bridge_(method, args);
    } catch (...) {
      // A failing call leaves the page as it was; the Promise still resolves.
    }
  }
  // Every message is answered with null, so the page learns neither the handler's result nor its
  // failure. TRUE says the reply was taken care of here.
  JSCValue* null = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

gboolean GtkPanel::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& panel = *static_cast<GtkPanel*>(self);
  // A double click also brings a GDK_2BUTTON_PRESS event; only plain presses of the primary button
  // are recorded.
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    panel.pressed_ = true;
    panel.button_ = event->button;
    panel.x_root_ = event->x_root;
    panel.y_root_ = event->y_root;
    panel.press_time_ = event->time;
  }
  return FALSE;  // the page sees the press as well
}

gboolean GtkPanel::on_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->button == 1) static_cast<GtkPanel*>(self)->pressed_ = false;
  return FALSE;
}

void GtkPanel::begin_drag() {
  // The page asks on its mousedown; the button must still be held for a move to make sense.
  if (window_ == nullptr || !pressed_) return;
  // The window manager takes the pointer over, so the release may never reach on_release; clearing
  // here keeps a later request from using a stale press.
  pressed_ = false;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(button_), static_cast<gint>(x_root_),
                             static_cast<gint>(y_root_), press_time_);
}

void GtkPanel::on_destroy(GtkWidget*, gpointer self) {
  auto& panel = *static_cast<GtkPanel*>(self);
  // The widgets are being torn down; from now on on_gui throws instead of touching them, and
  // begin_drag does nothing. Quitting the loop lets run_panel return.
  panel.window_ = nullptr;
  panel.view_ = nullptr;
  gtk_main_quit();
}

// Must run on the GUI thread after GTK is initialised. The members are set only near the end, so a
// failure part-way leaves window_ null, and the destroy handler is connected late, so cleaning up
// a half-built window does not call gtk_main_quit.
void GtkPanel::build(const PanelWindowOptions& options) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) throw std::runtime_error("gtk_window_new failed");
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  GdkRGBA background{0, 0, 0, 1};
  // Text that cannot be parsed gives black, and a given alpha is dropped: rgba(32,32,32,0.5) ends
  // as opaque dark grey.
  if (!gdk_rgba_parse(&background, options.background.c_str())) background = GdkRGBA{0, 0, 0, 1};
  background.alpha = 1;  // not transparent
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + options.background + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Browser storage kept between runs.
  WebKitWebsiteDataManager* data = nullptr;
  if (!options.data_folder.empty()) {
    const std::string base = (options.data_folder / "data").string();
    const std::string cache = (options.data_folder / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new(nullptr);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string shim = bridge_shim();
  // Injected at document start so window.bridge exists before the page's own scripts run; frames
  // inside the page do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The detail after :: must equal the handler name registered next and used in the shim.
  // Connecting first means no message can arrive unheard.
  g_signal_connect(content, "script-message-with-reply-received::bridge", G_CALLBACK(on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "bridge", nullptr)) {
    g_object_unref(content);
    g_object_unref(context);
    gtk_widget_destroy(window);
    throw std::runtime_error("the web view's bridge cannot be registered");
  }

  // Context and content manager can only be given at construction. The view holds its own
  // references, so the local ones are dropped.
  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  if (view_widget == nullptr) {
    gtk_widget_destroy(window);
    throw std::runtime_error("the web view cannot be created");
  }
  auto* view = WEBKIT_WEB_VIEW(view_widget);
  webkit_web_view_set_background_color(view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                       WebKitHitTestResult*, gpointer) -> gboolean {
                     return TRUE;  // no context menu
                   }),
                   nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), this);
  // The window takes over the view's floating reference, so destroying the window destroys the
  // view too.
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

  window_ = window;
  view_ = view;
  webkit_web_view_load_uri(view, options.url.c_str());
  gtk_widget_show(view_widget);
  if (!options.hidden) gtk_widget_show(window);
}

}  // namespace

bool embedded_web_view_available() { return true; }

void run_panel(const PanelWindowOptions& options, BridgeHandler bridge,
               std::function<void(PanelWindow&)> background) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) throw std::runtime_error("no display to show the panel on");
  // Shared with the background thread, which may outlive this call.
  auto panel = std::make_shared<GtkPanel>(std::move(bridge));
  panel->build(options);

  struct Start {
    std::shared_ptr<GtkPanel> panel;
    std::function<void(PanelWindow&)> background;
  };
  auto* start = new Start{panel, std::move(background)};
  // Once the loop runs: the background routine on a thread of its own.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        std::unique_ptr<Start> s(static_cast<Start*>(data));
        if (s->background) {
          // The thread holds its own share of the panel, so the reference given to the routine
          // stays valid after run_panel returns. An exception leaving a thread would end the
          // process, hence the catch.
          std::thread([panel = s->panel, routine = std::move(s->background)] {
            try {
              routine(*panel);
            } catch (...) {
            }
          }).detach();
        }
        return G_SOURCE_REMOVE;
      },
      start, nullptr);
  gtk_main();
}

}  // namespace zs::platform
