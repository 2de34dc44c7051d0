// One live process with its frame rate, as the frame-rate reader returns it.
#pragma once

#include <cstdint>
#include <string>

namespace zs {

struct ProcessRecord {
  std::int64_t process_id = 0;
  std::string name;         // cleaned display name
  int fps = 0;              // whole frames per second
  std::int64_t time = 0;    // wall-clock ms of the last accepted sample
  int total_frames = 1;
  std::string executable;   // the executable name as the source reported it, before cleaning
};

}  // namespace zs
