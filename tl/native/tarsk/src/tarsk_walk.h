#pragma once
// The element walk that both Tarsk kernels share: fout and fin views of one
// shape, rank 1 or more, innermost dimension dense. A rank-1 view is walked
// whole, as row 0 with an empty prefix; a higher rank is walked over its
// rank-2 blocks, the prefix being the block's coordinate.

#include <cstdint>
#include <vector>

#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "tarsk_common.h"

namespace kxtl::native {

// body(out, in, prefix, row, column) for every element.
template <typename OutT, typename InT, typename Body>
void walkTarskElements(const Tensor &foutView, const Tensor &finView, Body &&body) {
  // An empty tensor has no data pointer to step from.
  if (checkedElementCount(finView) == 0)
    return;
  const long length = finView.shape[finView.rank - 1];
  if (foutView.rank == 1) {
    const InT *in = finView.getRef<InT, 1, true>().data.data();
    OutT *out = foutView.getMutableRef<OutT, 1, true>().getMutableData();
    for (long column = 0; column < length; ++column)
      body(out[column], in[column], ude::ArrayRef<long>(), 0L, column);
    return;
  }
  const ude::ArrayRef<long> leading(foutView.shape, static_cast<std::size_t>(foutView.rank - 2));
  const std::vector<long> leadingStrides = getStrides(leading, 1);
  long blocks = 1;
  for (long extent : leading)
    blocks *= extent;
  for (long k = 0; k < blocks; ++k) {
    const std::vector<long> prefix = getCoord(k, leading, leadingStrides);
    const auto inBlock = finView.getRef<InT, 2, true>(prefix);
    const auto outBlock = foutView.getMutableRef<OutT, 2, true>(prefix);
    const long rows = inBlock.getDim(0);
    for (long row = 0; row < rows; ++row) {
      const InT *in = reinterpret_cast<const InT *>(reinterpret_cast<const char *>(inBlock.data.data()) +
                                                    row * inBlock.getStride(0));
      OutT *out =
          reinterpret_cast<OutT *>(reinterpret_cast<char *>(outBlock.getMutableData()) + row * outBlock.getStride(0));
      for (long column = 0; column < length; ++column)
        body(out[column], in[column], ude::ArrayRef<long>(prefix), row, column);
    }
  }
}

} // namespace kxtl::native
