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
  auto* keep = new std::shared_ptr<Call>(record);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) { return run_call(static_cast<std::shared_ptr<Call>*>(data)->get()); }, keep,
      [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
  if (finished.wait_for(limit) != std::future_status::ready) {
    throw std::runtime_error("the GUI thread did not take the call");
  }
  finished.get();
}

void invoke_later(std::function<void()> call) {
  g_main_context_invoke(nullptr, run_later, new std::function<void()>(std::move(call)));
}

}  // namespace zs::platform::gtk
