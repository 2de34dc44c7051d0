// RTSS's shared memory "RTSSSharedMemoryV2". Empty value: no frame rate.
#pragma once

namespace zs {

class RTSSReader {
 public:
  RTSSReader() = default;
};

}  // namespace zs
