#pragma once
// The steps of a blocked layout's conversions, for Block's own use: the
// library keeps them hidden, so their header is not installed.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxtl/block_layout.h"
#include "ude/array_ref.h"

namespace kxtl {

// Byte offsets of the chunks of one block, chunk 0 first, from one native
// stride per entry but the last.
std::vector<long> genOffsets(ude::ArrayRef<BlockAxis> entries, ude::ArrayRef<long> strides);

// One native stride per entry but the last, dividing the per-dimension
// outer strides in `work` in place, so that entries sharing a dimension get
// ever finer strides.
std::vector<long> getAxisStrides(const BlockAxis* entries, std::size_t count,
                                 ude::MutableArrayRef<long> work);

// 0 ... rank-1 without dim, then dim; and its inverse.
std::vector<long> getToLastPermutation(std::int64_t rank, std::int64_t dim);
std::vector<long> getFromLastPermutation(std::int64_t rank, std::int64_t dim);

}  // namespace kxtl
