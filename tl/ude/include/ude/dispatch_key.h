#pragma once

#include <cstdint>

namespace ude {

// Which kernel library a record belongs to.
enum class DispatchKey : std::int64_t {
  REFERENCE = 0,
  EXTENSION = 1,
  CUSTOM = 2,
  KXDNN = 3,
  QVX = 4,
  UNKNOWN = 5,
  SPU = 6,
  VPU = 7,
  DSP = 8,
};

} // namespace ude
