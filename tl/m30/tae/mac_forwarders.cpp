// The tensor engine's multiply-accumulate is the older unit's: every
// argument goes to it unchanged, and its result comes back unchanged.
#include "kxtl/m25/intrinsic.h"
#include "kxtl/m30/tae.h"

namespace kxtl::m30::intrinsic {

// Nothing is checked here, so the type, rank and shape rules for psum, fin and weight are the ones
// ConvMac applies.
LogicalResult TaeConvMac(Tensor &psum, const Tensor &fin, const Tensor &weight, ude::ArrayRef<long> pad,
                         long padValue, ude::ArrayRef<long> stride, ude::ArrayRef<long> dilation, long groups) {
  return m25::intrinsic::ConvMac(psum, fin, weight, pad, padValue, stride, dilation, groups);
}

LogicalResult TaeZigzagWeight(Tensor &fout, const Tensor &fin) { return m25::intrinsic::ConvZigzagWeight(fout, fin); }

// Grouping is given as channels per group on each side, where TaeConvMac takes a group count, and
// there is no dilation. The last two arguments are both long, so swapping them would still
// compile.
LogicalResult TaeConvZigzagMac(Tensor &psum, const Tensor &fin, const Tensor &weight, ude::ArrayRef<long> kernel,
                               ude::ArrayRef<long> pad, long padValue, ude::ArrayRef<long> stride,
                               long finChannelsPerGroup, long psumChannelsPerGroup) {
  return m25::intrinsic::ConvZigzagMac(psum, fin, weight, kernel, pad, padValue, stride, finChannelsPerGroup,
                                       psumChannelsPerGroup);
}

// kernel, pad and stride share one type, so their position alone tells them apart; sparseIndex
// must stay between weight and kernel.
LogicalResult TaeConvSparseMac(Tensor &psum, const Tensor &fin, const Tensor &weight, const Tensor &sparseIndex,
                               ude::ArrayRef<long> kernel, ude::ArrayRef<long> pad, long padValue,
                               ude::ArrayRef<long> stride) {
  return m25::intrinsic::ConvSparseMac(psum, fin, weight, sparseIndex, kernel, pad, padValue, stride);
}

} // namespace kxtl::m30::intrinsic
