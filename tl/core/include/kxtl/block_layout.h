#pragma once
// Blocked tensor layouts: the bytes of neighbouring positions along chosen
// dimensions gathered into one opaque element, laid out over the remaining
// outer coordinates, and the conversions to and from the native tensor of
// one-byte elements.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

namespace kxtl {

// One blocked dimension: `size` consecutive positions of dimension `axis`
// (negative counts from the innermost) go into one block.
struct BlockAxis {
    std::int64_t axis = 0;
    std::int64_t size = 1;
};

// A blocked layout. Entries are the pieces of one block, the first varying
// slowest; the last entry is the contiguous chunk moved as one piece. A
// dimension named by several entries is blocked at several levels, the
// earlier entry the coarser.
class KXTL_EXPORT Block {
  public:
    std::vector<BlockAxis> axes;

    Block() = default;
    explicit Block(std::vector<BlockAxis> entries) : axes(std::move(entries)) {}

    // The native shape of a layout (outer) shape, and the outer shape of a
    // native one; a native extent that is not a multiple of its block loses
    // its remainder.
    std::vector<long> getNativeShape(ude::ArrayRef<long> shape) const;
    std::vector<long> getOuterShape(ude::ArrayRef<long> shape) const;

    // The native tensor (opaque8) of a layout tensor whose element width is
    // the block's byte count, and the layout tensor of a native one.
    Tensor toNative(const Tensor& layout) const;
    Tensor fromNative(const Tensor& native) const;
};

}  // namespace kxtl
