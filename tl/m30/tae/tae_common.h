#pragma once

// What the tensor engine's post-processing kernels and quant-info codec
// share: the sumin broadcast and contiguity helpers, the checks their
// element loops rely on, the working views and the slice walk.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "../../m25/conv/unit_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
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

// The checks both post-processing kernels open with, in their order: psum
// si32, fout and psum of one shape, quantInfo of quantType, of rank 2 or 3,
// with records of recordWidth, one per psum channel. A tensor of type
// invalid passes the type checks; one of rank 0 takes no part in the shape
// comparison.
LogicalResult checkPostProcessHead(const Tensor &fout, const Tensor &psum, const Tensor &quantInfo,
                                   ElementType quantType, const char *quantTypeMessage, long recordWidth,
                                   const char *recordWidthMessage);

// What the element loops read, refused instead of read past, after each
// kernel's own checks: fout of rank 2 or more; psum si32 of fout's very
// shape; quantInfo of quantType whose pages cover fout's axis 0; a present
// sumin broadcasting to fout; fout's element count within 64 bits; every
// operand with elements inside its storage.
LogicalResult checkLoopOperands(const Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                ElementType quantType, const char *quantTypeMessage);

// The first stage of both whole convolutions: psum, an si32 tensor of
// fout's shape, from the older unit's multiply-accumulate traced at the
// call's trace point. The stages' temporaries take fout's shape: refused
// unless it counts in 64 bits and fout holds its elements.
LogicalResult macStage(Tensor &psum, const Tensor &fout, const Tensor &fin, const Tensor &weight, long padValue,
                       const std::vector<long> &pad, const std::vector<long> &stride,
                       const std::vector<long> &dilation, long groups, ude::ArrayRef<long> tracePoint);

// The first `bytes` bytes of a lookup-table blob, read through its
// contiguous form: refused (message) unless it has that many one-byte
// elements.
LogicalResult copyTableBlob(const Tensor &lutTensor, std::int64_t bytes, const char *message, void *out);

// The loop instance of a (fout, sumin) pair from instance tables, searched
// in order: fout's type first, then the sumin's; the failure names the type
// outside them.
template <typename Instance>
LogicalResult findPairInstance(std::initializer_list<ude::ArrayRef<Instance>> tables, ElementType fout,
                               ElementType sumin, const Instance *&found) {
  bool foutKnown = false;
  for (ude::ArrayRef<Instance> table : tables)
    for (const Instance &instance : table) {
      if (instance.fout != fout)
        continue;
      foutKnown = true;
      if (instance.sumin == sumin) {
        found = &instance;
        return LogicalResult::success();
      }
    }
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(foutKnown ? sumin : fout));
}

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

// Visits the elements of the post-processing views in the engine's order:
// outer coordinates row-major, then rows, then channels, as
// visit(out, psum, sumin, record, traced, coord). The record is the
// channel's in the quant page of the outer coordinate's first entry (page
// 0 for fout of rank 2); without a sumin (HasSumin false) a default Sumin
// is passed. In the traced form only the element the trace point names has
// traced set and its coordinate text.
template <typename Out, typename Sumin, bool HasSumin, typename Word, long RecordWidth, bool Traced, typename Visit>
void forEachElement(const LoopViews &views, ude::ArrayRef<long> tracePoint, Visit &&visit) {
  const std::int64_t rank = views.fout.rank;
  const long rows = views.fout.shape[rank - 2];
  const long channels = views.fout.shape[rank - 1];
  const LeadingWalk leading(views.fout, rank - 2);
  const std::string untraced;
  for (std::int64_t index = 0; index < leading.count; ++index) {
    const std::vector<long> lead = leading.at(index);
    const std::int64_t foutLead = leadBytes(views.fout, lead);
    const std::int64_t psumLead = leadBytes(views.psum, lead);
    const std::int64_t suminLead = HasSumin ? leadBytes(views.sumin, lead) : 0;
    const long page = lead.empty() ? 0 : lead[0];
    const auto *records =
        reinterpret_cast<const Word *>(firstByte(views.quantInfo) + page * views.quantInfo.strides[0]);
    // The trace point names this slice when it has rank entries led by the
    // outer coordinate; its row and column are compared per element.
    const bool sliceTraced = Traced && tracePoint.size() == static_cast<std::size_t>(rank) &&
                             ude::ArrayRef<long>(tracePoint.data(), lead.size()) == ude::ArrayRef<long>(lead);
    for (long r = 0; r < rows; ++r) {
      Out *out = rowAt<Out>(views.fout, foutLead, r);
      const std::int32_t *in = rowAt<const std::int32_t>(views.psum, psumLead, r);
      const Sumin *suminRow = HasSumin ? rowAt<const Sumin>(views.sumin, suminLead, r) : nullptr;
      for (long c = 0; c < channels; ++c) {
        Sumin sumin{};
        if constexpr (HasSumin)
          sumin = suminRow[c];
        const Word *record = records + c * RecordWidth;
        if constexpr (Traced) {
          if (sliceTraced && tracePoint[rank - 2] == r && tracePoint[rank - 1] == c) {
            visit(out[c], in[c], sumin, record, true, formatCoordOfIndex(lead, {r}, {c}));
            continue;
          }
        }
        visit(out[c], in[c], sumin, record, false, untraced);
      }
    }
  }
}

} // namespace kxtl::m30::tae
