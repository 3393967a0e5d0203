#pragma once

#include <initializer_list>
#include <utility>

#include "../image/image_common.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// What the feature-map kernels share beyond the image kernels' helpers.
namespace kxtl::korvane::features {

// The first tensor, in order, whose view does not fit its storage.
inline LogicalResult requireAllStorage(std::initializer_list<std::pair<const Tensor *, const char *>> tensors) {
  for (const auto &entry : tensors)
    if (LogicalResult stored = image::requireStorage(*entry.first, entry.second); stored.failed())
      return stored;
  return LogicalResult::success();
}

} // namespace kxtl::korvane::features
