#pragma once

// A kernel's launch of its lanes: one whose threads could not all be
// started (the host at its limit of threads) is the kernel's refusal, with
// the reason, and ran no entry.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "device_tensor.h"
#include "vpu/runtime.h"

namespace vpu {

template <typename Context, typename Entry>
bool launchKernel(std::uint32_t blockSize, const std::vector<std::uint32_t> &lanes, Entry entry) {
  int error = 0;
  if (launchLanes<Context>(blockSize, lanes, std::move(entry), &error))
    return true;
  return refuse(fmt::format("the {} threads of the launch could not be started: {}", lanes.size(),
                            std::strerror(error)));
}

} // namespace vpu
