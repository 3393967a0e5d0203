#pragma once

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::m30::tae {

// The checks both quant-info generations of the engine open with, in their
// order: quantInfo of the given type; with a bias of rank 1 or more, equal
// axis-0 sizes (unless quantInfo's is dynamic); quantInfo of rank 2; a bias
// of rank 1. A tensor of type invalid passes; a rank-0 bias with data holds
// one value, not one per channel.
inline LogicalResult checkGenerationHead(const Tensor &quantInfo, const Tensor &bias, ElementType type,
                                         const char *typeMessage) {
  const bool quantInfoKnown = quantInfo.type != ElementType::invalid;
  const bool biasKnown = bias.type != ElementType::invalid;
  if (quantInfoKnown && quantInfo.type != type)
    return LogicalResult::failure(typeMessage);
  if (quantInfoKnown && quantInfo.rank >= 1) {
    if (biasKnown && bias.rank >= 1 && quantInfo.shape[0] != -1 && quantInfo.shape[0] != bias.shape[0])
      return LogicalResult::failure("quantInfo and bias axis 0 size must be identical");
    if (quantInfo.rank != 2)
      return LogicalResult::failure("quantInfo must be rank of 2");
  }
  if (biasKnown && (bias.rank > 1 || (bias.rank == 0 && bias.hasData())))
    return LogicalResult::failure("bias must be rank of 1");
  return LogicalResult::success();
}

} // namespace kxtl::m30::tae
