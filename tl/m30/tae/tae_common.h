#pragma once

// What the tensor engine's post-processing kernels and quant-info codec
// share: the sumin broadcast and contiguity helpers, the checks their
// element loops rely on, the working views and the slice walk.

#include <cstdint>
#include <vector>

#include "../../m25/conv/unit_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

namespace kxtl::m30::tae {

using m25::detail::axisFromEnd;
using m25::detail::copyTracePoint;
using m25::detail::firstByte;
using m25::detail::LeadingWalk;

// Whether t's axes, aligned with the last n entries of shape, each equal
// the target's or are 1. Only t's size-1 axes broadcast.
bool canBroadcastTo(const Tensor &t, const long *shape, long n);

// t itself when it has no data or its two innermost axes are dense, else a
// dense copy.
inline Tensor toInner2Contiguous(const Tensor &t) { return toContiguous(t, t.rank - 2); }

// The sumin as the element loops read it: broadcast to fout's shape and
// dense in its two innermost axes when it broadcasts, else unchanged (the
// kernels refuse a present sumin that does not).
Tensor prepareSumin(const Tensor &sumin, const Tensor &fout);

// What the element loops read, refused instead of read past, after each
// kernel's own checks: fout of rank 2 or more; psum si32 of fout's very
// shape; quantInfo of quantType whose pages cover fout's axis 0; a present
// sumin broadcasting to fout; fout's element count within 64 bits; every
// operand with elements inside its storage.
LogicalResult checkLoopOperands(const Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                ElementType quantType, const char *quantTypeMessage);

// The stages' temporaries of the whole convolutions take fout's shape:
// refused unless it counts in 64 bits and fout holds its elements.
LogicalResult checkStageShape(const Tensor &fout);

// The first `bytes` bytes of a lookup-table blob, read through its
// contiguous form: refused (message) unless it has that many one-byte
// elements.
LogicalResult copyTableBlob(const Tensor &lutTensor, std::int64_t bytes, const char *message, void *out);

// Quant-info pages the loops read: fout's axis 0 for fout of rank 3 or
// more, else page 0 alone.
inline long pagesRead(const Tensor &fout) { return fout.rank >= 3 ? fout.shape[0] : 1; }

// The operands as the element loops walk them.
struct LoopViews {
  Tensor fout;      // written; fout itself when its last axis is dense
  Tensor psum;      // last axis dense
  Tensor sumin;     // as prepareSumin makes it
  Tensor quantInfo; // [P, C, width], dense records; a rank-2 quantInfo broadcast over P
};
LoopViews prepareLoopViews(const Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo);

// The byte offset of an outer coordinate in a tensor.
inline std::int64_t leadBytes(const Tensor &tensor, const std::vector<long> &lead) {
  std::int64_t bytes = 0;
  for (std::size_t d = 0; d < lead.size(); ++d)
    bytes += lead[d] * tensor.strides[d];
  return bytes;
}

// Row r of a tensor's slice at the outer coordinate's byte offset.
template <typename T>
T *rowAt(const Tensor &tensor, std::int64_t lead, long row) {
  return reinterpret_cast<T *>(firstByte(tensor) + lead + row * tensor.strides[tensor.rank - 2]);
}

// The quant-info page of an outer coordinate: its first entry for fout of
// rank 3 or more, else page 0.
template <typename T>
const T *pageAt(const Tensor &quantInfo, const std::vector<long> &lead) {
  const long page = lead.empty() ? 0 : lead[0];
  return reinterpret_cast<const T *>(firstByte(quantInfo) + page * quantInfo.strides[0]);
}

// Whether the trace point names the outer coordinate of a slice of a
// tensor of the given rank; its row and column are compared per element.
inline bool traceSliceMatches(ude::ArrayRef<long> tracePoint, const std::vector<long> &lead, std::int64_t rank) {
  return tracePoint.size() == static_cast<std::size_t>(rank) &&
         ude::ArrayRef<long>(tracePoint.data(), lead.size()) == ude::ArrayRef<long>(lead);
}

} // namespace kxtl::m30::tae
