#include "platform/linux/gtk/gui_thread.hpp"

#include <glib.h>

#include <future>
#include <memory>
#include <stdexcept>

namespace zs::platform::gtk {
namespace {

struct Call {
  std::function<void()> run;
  std::promise<void> done;
};

gboolean run_call(gpointer data) {
  auto* call = static_cast<Call*>(data);
  try {
    call->run();
    call->done.set_value();
  } catch (...) {
    call->done.set_exception(std::current_exception());
  }
  return G_SOURCE_REMOVE;
}

gboolean run_later(gpointer data) {
  std::unique_ptr<std::function<void()>> call(static_cast<std::function<void()>*>(data));
  try {
    (*call)();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void invoke_and_wait(std::function<void()> call, std::chrono::milliseconds limit) {
  // Shared with the main context: a call that is taken after the caller gave up still finds
  // its record.
  auto record = std::make_shared<Call>();
  record->run = std::move(call);
  auto finished = record->done.get_future();
  if (g_main_context_is_owner(nullptr) != FALSE) {
    // Already on the GUI thread (a bridge call, a signal handler).
    run_call(record.get());
  } else {
    // Always dispatched by the thread that iterates the main context, even while no thread
    // owns it yet (g_main_context_invoke would then run the call on this thread).
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source, [](gpointer data) { return run_call(static_cast<std::shared_ptr<Call>*>(data)->get()); },
        new std::shared_ptr<Call>(record), [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
  if (finished.wait_for(limit) != std::future_status::ready) {
    throw std::runtime_error("the GUI thread did not take the call");
  }
  finished.get();
}

void invoke_later(std::function<void()> call) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_later, new std::function<void()>(std::move(call)), nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace zs::platform::gtk
