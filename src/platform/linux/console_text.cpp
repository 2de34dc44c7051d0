/*
 * Returns the given bytes unchanged in a new string, unchecked.
 */
#include "platform/console_text.hpp"

namespace zs::platform {

std::string console_text_to_utf8(std::string_view text) { return std::string(text); }

}  // namespace zs::platform
