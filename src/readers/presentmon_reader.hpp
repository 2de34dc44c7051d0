// Frame rates of every presenting process, read from the PresentMon child's CSV output.
// Empty value: an empty process list.
#pragma once

#include "readers/process_record.hpp"

#include <string>
#include <vector>

namespace zs {

class PresentMonReader {
 public:
  explicit PresentMonReader(std::string presentmon_path = "PresentMon.exe");

  // The processes that presented a frame within the last `timeout_seconds`.
  std::vector<ProcessRecord> get_latest_processes(double timeout_seconds = 2.0) noexcept;

  const std::string& presentmon_path() const { return presentmon_path_; }

 private:
  std::string presentmon_path_;
};

}  // namespace zs
