// Prints what the RTSS reader sees, once a second until the process is ended: "FPS: " and the
// read_fps record as compact JSON.
#include "json/json.hpp"
#include "readers/rtss_reader.hpp"

#include <chrono>
#include <iostream>
#include <thread>

int main() {
  zs::RTSSReader reader;
  for (;;) {
    std::cout << "FPS: " << zs::json::to_wire(zs::rtss::to_json(reader.read_fps())) << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}
