#pragma once

// Runs a whole-pixel model of 8-bit elements on the bytes of elements of
// any width, as the multi-type gather and the nearest resize do.

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/tensor.h"
#include "kxtl/view_span.h"

namespace kxtl::m30::aae {

// Only a padValue of 0 means the same in every byte. Hosts are told only
// that the run failed: run's own message is not passed on.
template <typename Run> LogicalResult runOnByteViews(Tensor &fout, const Tensor &fin, long padValue, Run run) {
  if (padValue != 0)
    return LogicalResult::failure("only support pad value 0 for varied type(>= 16bit)");
  // A type of no width has no bytes to view, nor a channel count whose
  // bytes pass 64 bits; a view past its storage is not copied from.
  for (const Tensor *tensor : {&fin, static_cast<const Tensor *>(&fout)}) {
    const std::int64_t width = tensor->getElementByteWidth();
    if (tensor->type == ElementType::invalid || width <= 0 || !viewFitsStorage(*tensor) ||
        (tensor->rank > 0 && !checkedMultiply(tensor->shape[tensor->rank - 1], width)))
      return LogicalResult::failure("");
  }
  const Tensor finBytes = fin.reinterpret(ElementType::si8);
  Tensor foutBytes = fout.reinterpret(ElementType::si8);
  if (run(foutBytes, finBytes).failed())
    return LogicalResult::failure("");
  // A byte view over fout's own storage was written in place; viewed back
  // it may differ from fout in the stride of a single channel, and a fill
  // of a storage onto itself is refused.
  if (foutBytes.storage != fout.storage)
    fillIfNotSameView(fout, foutBytes.reinterpret(fout.type));
  return LogicalResult::success();
}

} // namespace kxtl::m30::aae
