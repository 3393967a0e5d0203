// The entries of the deformable two-dimensional convolution: the operand
// checks in their fixed order, preparation of views with a dense last
// dimension, dispatch to the members and the write-back.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/tensor_helpers.h"
#include "conv/conv_operands.h"
#include "conv/deform_checks.h"
#include "conv/deform_operands.h"
#include "conv/tap_positions.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/conv.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

namespace {

// An operand whose element type is invalid counts as not given. This looks at the type alone, so a
// typed tensor without data is present.
bool isPresent(const Tensor &tensor) { return tensor.type != ElementType::invalid; }
bool isRanked(const Tensor &tensor) { return isPresent(tensor) && tensor.rank >= 1; }

// Axis -2 (width) or -3 (height) of two tensors agrees unless both are
// ranked and differ; callers have made sure that both have the axis.
bool axisAgrees(const Tensor &a, const Tensor &b, long axis) {
  // The axis counts from the end, so the two ranks may differ: axis -2 is index 2 in a rank 4
  // tensor and index 1 in a rank 3 one. A rank that is positive but too small would give a
  // negative index, which is why callers test for rank 3 first.
  return !(isRanked(a) && isRanked(b) && a.shape[a.rank + axis] != b.shape[b.rank + axis]);
}

// Stricter than hasData() alone, since the storage's pointer must be set too. The order matters,
// because storage is followed only once hasData() holds.
bool holdsData(const Tensor &tensor) { return tensor.hasData() && tensor.storage->data != nullptr; }


// Both entries end here. Nothing is computed until checkDeformOperands has passed, because the
// divisions, the permute and the loop's indexing below rely on its rules without testing them
// again.
LogicalResult deformConv2dNHWCImpl(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &offset,
                                   const Tensor &mask, const Tensor &bias, const std::vector<long> &stride,
                                   const std::vector<long> &pad, const std::vector<long> &dilation, long groupNum,
                                   long offsetGroupNum, bool useMask) {
  if (auto refused = conv::checkDeformOperands(fout, fin, weight, offset, mask, bias, stride, pad, dilation, groupNum,
                                               offsetGroupNum, useMask, OperandData::checked))
    return LogicalResult::failure(*refused);
  // This comes after the checks, so bad operands are refused even for an empty output. It comes
  // before the preparation, because the data check lets an empty output through without any data.
  if (conv::isEmptyOutput(fout))
    return LogicalResult::success();
  // Both divisions are exact and their divisors at least 1: the checks have made Cout a multiple
  // of groupNum, and groupNum * weight.shape[3] equal to fin's channels, a multiple of
  // offsetGroupNum. With 6 input channels and 3 offset groups, each offset group covers 2
  // channels.
  const long coutPerGroup = fout.shape[fout.rank - 1] / groupNum;
  const long cinPerOffsetGroup = (groupNum * weight.shape[3]) / offsetGroupNum;
  const Tensor finC = toInnerContiguous(fin);
  // The weight arrives as [Cout, KH, KW, cinPerGroup] and becomes [KH, KW, Cout, cinPerGroup], so
  // that the loop can fix a tap and then walk the output channels. Permuting before the dense step
  // keeps cinPerGroup last, where the loop indexes it as a plain array.
  const Tensor weightC = toInnerContiguous(weight.permute({1, 2, 0, 3}));
  const Tensor offsetC = toInnerContiguous(offset);
  const Tensor maskC = toInnerContiguous(mask);
  Tensor foutC = toInnerContiguous(fout);
  const conv::DeformOperands operands{fout,   finC, weightC,  offsetC,      maskC,  foutC,
                                      stride, pad,  dilation, coutPerGroup, cinPerOffsetGroup, bias};
  // The checks have left f32 and f16 as the only types, and fout, fin, weight and offset share
  // one, so a single type parameter serves them all.
  if (fout.type == ElementType::f16)
    conv::runDeformMember<half>(operands);
  else
    conv::runDeformMember<float>(operands);
  // The loop wrote to foutC, so a separate copy must go back to fout here or the result would be
  // lost.
  fillIfNotSameView(fout, foutC);
  return LogicalResult::success();
}

} // namespace

// Returns the message of the first rule that fails, or nullopt when all hold. The order is part of
// the behaviour: it decides which message a caller sees, and later tests index shapes and divide
// by group numbers that earlier ones have made valid. Move a test only after checking what it
// reads.
std::optional<std::string> conv::checkDeformOperands(const Tensor &fout, const Tensor &fin, const Tensor &weight,
                                                     const Tensor &offset, const Tensor &mask, const Tensor &bias,
                                                     const std::vector<long> &stride, const std::vector<long> &pad,
                                                     const std::vector<long> &dilation, long groupNum,
                                                     long offsetGroupNum, bool useMask, OperandData data) {
  const bool checked = data == OperandData::checked;
  // With checked data, an optional operand counts when it has data; otherwise its type is enough,
  // so that the same rules can run before any data exists.
  const auto given = [checked](const Tensor &tensor) { return checked ? tensor.hasData() : isPresent(tensor); };
  if (!isPresent(fin) || !isPresent(fout) || !isPresent(offset) || !isPresent(weight))
    return "operands for conv must be valid";
  if (!conv::isSingleOrHalf(fin.type))
    return "fin must be float32 or float16";
  if (fout.type != fin.type || offset.type != fin.type || weight.type != fin.type ||
      (isPresent(bias) && bias.type != fin.type))
    return "fout, fin, weight, bias type must be same type";
  // Rank 0 passes this test and is refused by the next one. Once both have passed, fin and fout
  // have equal ranks, which the batch comparison further down relies on to index both shapes.
  if (fin.rank >= 1 && fout.rank >= 1 && fin.rank != fout.rank)
    return "rank of conv input and output must be same";
  // The width and height tests and the sampling read axes -2 and -3.
  if (fin.rank < 3 || fout.rank < 3 || offset.rank < 3)
    return "rank of conv input, output and offset must be at least 3";
  if (!axisAgrees(fout, offset, -2))
    return "width of fout and offset must be same";
  if (!axisAgrees(fout, offset, -3))
    return "height of fout and offset must be same";
  // The offset test reads the kernel extents of the weight.
  if (weight.rank < 3)
    return "rank of conv weight must be 4";
  // The offset holds two shifts, row then column, for each tap of each offset group. A 3 x 3
  // kernel with 2 offset groups gives taps = 9, pairs = 18 and shifts = 36, which must be exactly
  // the offset's last extent. An overflowing product is refused, and testing offsetGroupNum < 1
  // first keeps the remainder from dividing by zero.
  long taps = 0;
  long pairs = 0;
  long shifts = 0;
  if (offsetGroupNum < 1 ||
      __builtin_mul_overflow(weight.shape[weight.rank - 3], weight.shape[weight.rank - 2], &taps) ||
      __builtin_mul_overflow(taps, offsetGroupNum, &pairs) ||
      __builtin_mul_overflow(pairs, 2, &shifts) || offset.shape[offset.rank - 1] != shifts ||
      fin.shape[fin.rank - 1] % offsetGroupNum != 0)
    return "offset group number invalid";
  // The offset test needed only three axes, so a weight of rank 3 or 5 can be refused there first,
  // with the offset message. From here on shape[3] may be read.
  if (weight.rank != 4)
    return "rank of conv weight must be 4";
  // A bias of rank 0 with data would be read once per output channel.
  if (given(bias) && bias.rank != 1)
    return "rank of conv bias must be 1";
  // These tests only give mismatches a message of their own when useMask is set. A mask that
  // counts as given goes through the full shape test further down whatever useMask says.
  if (useMask) {
    if (offset.rank >= 1 && isPresent(mask) && mask.rank >= 1 && mask.rank != offset.rank)
      return "rank of offset and mask must be same";
    if (mask.rank >= 3 && !axisAgrees(mask, offset, -2))
      return "width of offset and mask must be same";
    if (mask.rank >= 3 && !axisAgrees(mask, offset, -3))
      return "height of offset and mask must be same";
  }
  // The loop and the position test index these vectors directly, so their sizes must be settled
  // before either runs.
  if (pad.size() != 4)
    return "size of pad must be 4";
  if (stride.size() != 2 || dilation.size() != 2)
    return "size of stride and dilation must be 2";
  // Every output channel's group must lie inside fin's channels.
  long groupChannels = 0;
  // The test for groupNum < 1 comes first, so the remainder at the end has a valid divisor. For 2
  // groups and a weight with 3 channels per group, fin must have exactly 6 channels and Cout must
  // be even.
  if (groupNum < 1 || __builtin_mul_overflow(groupNum, weight.shape[3], &groupChannels) ||
      groupChannels != fin.shape[fin.rank - 1] || weight.shape[0] % groupNum != 0)
    return "tensor group number invalid";
  if (!commonDimWith(-1, weight.shape[0], bias, fout).second)
    return "channel number for conv weight, bias and output must be same";
  if (checked && !conv::isEmptyOutput(fout) &&
      (!holdsData(fout) || !holdsData(fin) || !holdsData(weight) || !holdsData(offset)))
    return "operands for conv must have data";
  // fin, offset and a mask are read at fout's batch coordinates.
  bool sameBatch = offset.rank == fout.rank;
  // Only the dimensions before height, width and channels are compared; a rank 3 output has none.
  // The rank test on offset stops the loop from reading past its shape.
  for (long i = 0; sameBatch && i < fout.rank - 3; ++i)
    sameBatch = fin.shape[i] == fout.shape[i] && offset.shape[i] == fout.shape[i];
  if (!sameBatch)
    return "batch extents of fin, offset and fout must be same";
  // A mask with data is applied: one factor of fin's type per shift pair
  // at every output pixel.
  if (given(mask)) {
    if (mask.type != fin.type)
      return "mask type must be same as fin";
    // The last extent may exceed pairs, since the loop reads factors 0 to pairs - 1 only. All
    // other extents must equal fout's, because the mask is addressed with the output's own batch,
    // row and column.
    bool fits = mask.rank == fout.rank && (!checked || mask.storage->data != nullptr) && mask.shape[mask.rank - 1] >= pairs;
    for (long i = 0; fits && i < fout.rank - 1; ++i)
      fits = mask.shape[i] == fout.shape[i];
    if (!fits)
      return "mask must hold offsetGroupNum * KH * KW factors at every output pixel";
  }
  // Kernel extents start at axis 1 here because this is the caller's weight, before it is
  // permuted. The test comes last, when the ranks and the sizes of stride, pad and dilation are
  // known to be right.
  if (!conv::tapPositionsFit<2>(fout, fout.rank - 3, weight, 1, stride, pad, dilation))
    return conv::tapPositionsOutOfRange;
  return std::nullopt;
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult deformConv2dNHWCApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                           const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                           const std::vector<long> &, long, long, bool);

LogicalResult DeformConv2dNHWC(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &offset,
                               const Tensor &mask, const Tensor &bias, const std::vector<long> &stride,
                               const std::vector<long> &pad, const std::vector<long> &dilation, long groupNum,
                               long offsetGroupNum, bool useMask) {
  // The loop zeroes an output pixel and then adds to it while still sampling fin around later
  // pixels. An input sharing memory with fout would be read after being overwritten, so the kernel
  // is reached through this call and not directly.
  return callBesideOutputs<InputReading::elements>(&deformConv2dNHWCApart, fout, fin, weight, offset, mask, bias,
                                                   stride, pad, dilation, groupNum, offsetGroupNum, useMask);
}

static LogicalResult deformConv2dNHWCApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &offset,
                                           const Tensor &mask, const Tensor &bias, const std::vector<long> &stride,
                                           const std::vector<long> &pad, const std::vector<long> &dilation,
                                           long groupNum, long offsetGroupNum, bool useMask) {
  // The shared checks accept an absent mask, so the entry itself must refuse it when useMask is
  // set. This message therefore comes before any other.
  if (useMask && !isPresent(mask))
    return LogicalResult::failure("DeformConv2dNHWC mask is valid when use mask (may be NoneType)");
  return deformConv2dNHWCImpl(fout, fin, weight, offset, mask, bias, stride, pad, dilation, groupNum, offsetGroupNum,
                              useMask);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult deformConv2dNHWCNoBiasApart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                                 const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                                 const std::vector<long> &, long, long, bool);

LogicalResult DeformConv2dNHWCNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &offset,
                                     const Tensor &mask, const std::vector<long> &stride, const std::vector<long> &pad,
                                     const std::vector<long> &dilation, long groupNum, long offsetGroupNum,
                                     bool useMask) {
  return callBesideOutputs<InputReading::elements>(&deformConv2dNHWCNoBiasApart, fout, fin, weight, offset, mask,
                                                   stride, pad, dilation, groupNum, offsetGroupNum, useMask);
}

static LogicalResult deformConv2dNHWCNoBiasApart(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                                 const Tensor &offset, const Tensor &mask,
                                                 const std::vector<long> &stride, const std::vector<long> &pad,
                                                 const std::vector<long> &dilation, long groupNum, long offsetGroupNum,
                                                 bool useMask) {
  if (useMask && !isPresent(mask))
    return LogicalResult::failure("DeformConv2dNHWCNoBias mask is valid when use mask (may be NoneType)");
  // An empty Tensor stands in for the bias, so both entries share the same checks, loop and
  // write-back.
  return deformConv2dNHWCImpl(fout, fin, weight, offset, mask, Tensor(), stride, pad, dilation, groupNum,
                              offsetGroupNum, useMask);
}

} // namespace kxtl::native
