// The sumin and quant-info preparation of the tensor engine's
// post-processing kernels.
#include "tae_common.h"

#include <cstring>

#include "../../m25/conv/conv_mac.h"
#include "kxtl/element_count.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/view_span.h"

namespace kxtl::m30::tae {

// Alignment is from the last axis. With t [3, 1] and shape [2, 3, 4], offset 1 pairs 3 with 3 and
// 1 with 4, so it passes; t [2] against [2, 3] pairs 2 with 3 and fails. The rank test must come
// first, or the index n - t.rank + i would be negative.
bool canBroadcastTo(const Tensor &t, const long *shape, long n) {
  if (n < t.rank)
    return false;
  for (std::int64_t i = 0; i < t.rank; ++i) {
    const long target = shape[n - t.rank + i];
    if (t.shape[i] != target && t.shape[i] != 1)
      return false;
  }
  return true;
}

Tensor prepareSumin(const Tensor &sumin, const Tensor &fout) {
  if (!canBroadcastTo(sumin, fout.shape, fout.rank))
    return sumin;
  // The loops index suminRow[c] as a plain array, so an axis stretched from size 1 has to be laid
  // out densely after the broadcast, not before it.
  return toInner2Contiguous(broadcastView(sumin, fout.getShape(), -1));
}

LogicalResult checkPostProcessHead(const Tensor &fout, const Tensor &psum, const Tensor &quantInfo,
                                   ElementType quantType, const char *quantTypeMessage, long recordWidth,
                                   const char *recordWidthMessage) {
  using m25::detail::isOrUnset;
  if (!isOrUnset(psum.type, ElementType::si32))
    return LogicalResult::failure("psum must be si32");
  if (!getCommonShape(fout, psum))
    return LogicalResult::failure("shape of psum and fout must be identical");
  if (!isOrUnset(quantInfo.type, quantType))
    return LogicalResult::failure(quantTypeMessage);
  // The two checks below index axes -1 and -2, so the rank has to be settled first.
  if (quantInfo.rank != 2 && quantInfo.rank != 3)
    return LogicalResult::failure("quantInfo rank must be either 2 or 3");
  if (quantInfo.type != ElementType::invalid && quantInfo.shape[quantInfo.rank - 1] != recordWidth)
    return LogicalResult::failure(recordWidthMessage);
  // Axis -2 counts the records in both layouts, [C, width] and [P, C, width], so a psum of shape
  // [1, 2, 2, 2] needs two of them.
  if (axisFromEnd(quantInfo, -2) != axisFromEnd(psum, -1))
    return LogicalResult::failure("quantInfo axis -2 must be identical to psum axis -1");
  return LogicalResult::success();
}

// Stricter than checkPostProcessHead: a psum or quantInfo of unset type is refused here, and the
// shapes must be equal outright, because the loops go on to dereference these operands.
LogicalResult checkLoopOperands(const Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                ElementType quantType, const char *quantTypeMessage) {
  if (fout.rank < 2)
    return LogicalResult::failure("fout rank must be at least 2");
  if (psum.type != ElementType::si32)
    return LogicalResult::failure("psum must be si32");
  if (psum.getShape() != fout.getShape())
    return LogicalResult::failure("shape of psum and fout must be identical");
  if (quantInfo.type != quantType)
    return LogicalResult::failure(quantTypeMessage);
  // A rank-3 fout of shape [4, 8, 16] reads pages 0 to 3, while a rank-2 fout reads page 0. A
  // rank-2 quantInfo needs no test, since prepareLoopViews stretches it over the pages.
  if (quantInfo.rank == 3 && quantInfo.shape[0] < pagesRead(fout))
    return LogicalResult::failure("quantInfo axis 0 must cover fout axis 0");
  if (sumin.type != ElementType::invalid && !canBroadcastTo(sumin, fout.shape, fout.rank))
    return LogicalResult::failure("sumin shape must broadcast to fout shape");
  const std::optional<std::int64_t> count = checkedElementCount(fout);
  if (!count)
    return tooManyElements("fout");
  // With zero elements the loops read nothing, so empty operands pass without storage.
  if (*count > 0 && (!viewFitsStorage(fout) || !viewFitsStorage(psum) || !viewFitsStorage(quantInfo) ||
                     (sumin.type != ElementType::invalid && !viewFitsStorage(sumin))))
    return LogicalResult::failure("fout, psum, sumin and quantInfo must hold their elements");
  return LogicalResult::success();
}

LogicalResult macStage(Tensor &psum, const Tensor &fout, const Tensor &fin, const Tensor &weight, long padValue,
                       const std::vector<long> &pad, const std::vector<long> &stride,
                       const std::vector<long> &dilation, long groups, ude::ArrayRef<long> tracePoint) {
  // Negative extents go first because two of them would multiply to a positive count.
  for (long extent : fout.getShape())
    if (extent < 0)
      return LogicalResult::failure("fout dimensions must not be negative");
  const std::optional<std::int64_t> count = checkedElementCount(fout);
  // The temporary takes four bytes per element, so the byte size must fit too: 2^61 elements can
  // be counted, but four times that is 2^63, beyond a signed 64-bit integer.
  if (!count || !checkedMultiply(*count, 4))
    return tooManyElements("fout");
  if (*count > 0 && !viewFitsStorage(fout))
    return LogicalResult::failure("fout must hold its elements");
  // The sums go to a fresh tensor, so a refusal by the multiply-accumulate leaves fout as it was.
  psum = allocateContiguousTensor(fout.getShape(), ElementType::si32);
  return m25::convMacTraced(psum, fin, weight, pad, padValue, stride, dilation, groups, tracePoint);
}

LogicalResult copyTableBlob(const Tensor &lutTensor, std::int64_t bytes, const char *message, void *out) {
  // A count that overflows is taken as 0 and so falls short of any positive size. The width test
  // makes elements and bytes the same number, which the memcpy below relies on; out must have room
  // for that many bytes.
  if (lutTensor.getElementByteWidth() != 1 || checkedElementCount(lutTensor).value_or(0) < bytes ||
      !viewFitsStorage(lutTensor))
    return LogicalResult::failure(message);
  const Tensor blob = toContiguous(lutTensor, 0);
  std::memcpy(out, firstByte(blob), static_cast<std::size_t>(bytes));
  return LogicalResult::success();
}

LoopViews prepareLoopViews(const Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo) {
  LoopViews views;
  views.quantInfo = toContiguous(quantInfo, 0);
  // A rank-2 quant info serves every index of fout's axis 0 through a
  // stride-0 axis, never a copy per index.
  if (views.quantInfo.rank == 2)
    views.quantInfo = m25::broadcastAxisView(views.quantInfo.unsqueeze(0), 0, fout.shape[0]);
  views.psum = toContiguous(psum, -1);
  // If fout's last axis is not dense this is a separate tensor, and values written to it reach the
  // caller's fout only when the kernel copies them back.
  views.fout = toContiguous(fout, -1);
  views.sumin = prepareSumin(sumin, fout);
  return views;
}

} // namespace kxtl::m30::tae
