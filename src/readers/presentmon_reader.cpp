#include "readers/presentmon_reader.hpp"

#include <utility>

namespace zs {

PresentMonReader::PresentMonReader(std::string presentmon_path)
    : presentmon_path_(std::move(presentmon_path)) {}

std::vector<ProcessRecord> PresentMonReader::get_latest_processes(double) noexcept {
  // The reading thread and the child come with the CSV reader; until then nothing presents.
  return {};
}

}  // namespace zs
