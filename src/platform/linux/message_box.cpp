#include "platform/message_box.hpp"

#include <cstdio>
#include <string>

namespace zs::platform {

void show_message_box(std::string_view text, std::string_view title, unsigned /*style*/) {
  const std::string line = std::string(title) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zs::platform
