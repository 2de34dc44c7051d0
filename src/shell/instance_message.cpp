/*
 * Hands the header's fixed text, title and style to the platform box.
 */
#include "shell/instance_message.hpp"

#include "platform/message_box.hpp"

namespace zs {

void show_already_running_message() {
  platform::show_message_box(ALREADY_RUNNING_TEXT, ALREADY_RUNNING_TITLE, ALREADY_RUNNING_STYLE);
}

}  // namespace zs
