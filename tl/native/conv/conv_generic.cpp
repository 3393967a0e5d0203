// The generic convolution, which picks the dimension from the weight's rank,
// and the convolution followed by the addition of a sum-in tensor.
#include <fmt/format.h>

#include "common/tensor_helpers.h"
#include "binary/arithmetic.h"
#include "conv/conv_operands.h"
#include "conv/sumin_checks.h"
#include "kxtl/castable.h"
#include "kxtl/contiguous.h"
#include "kxtl/negative_extent.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/conv.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

namespace {

// A sum-in that the conversion to the partial sum's type can take: the
// conversion stops the process on any other element type.
bool isConvertibleSumin(const Tensor &sumin) {
  return isCastable(sumin.type) && sumin.hasData() && sumin.storage->data != nullptr;
}

} // namespace

LogicalResult conv::checkSuminOperands(const Tensor &fout, const Tensor &fin, const Tensor &sumin,
                                       OperandData data) {
  const bool converts = data == OperandData::unchecked || conv::isEmptyOutput(fout) ? isCastable(sumin.type)
                                                                                   : isConvertibleSumin(sumin);
  if (!converts)
    return LogicalResult::failure("Conv sumin error");
  const ElementType promoted = promoteTensorTypes(fin, fout);
  Tensor partial = fout;
  partial.type = promoted;
  Tensor added = sumin;
  // Into fout's own type the sum-in is converted first; into a wider
  // partial sum it is added as it is.
  if (fout.type == promoted)
    added.type = promoted;
  else if (sumin.type != promoted)
    return LogicalResult::failure("Conv sumin error");
  const LogicalResult shaped =
      arithmetic::checkOperands<arithmetic::AllTypes>(partial, partial, added, OperandData::unchecked);
  if (shaped.failed())
    return fout.type == promoted ? shaped : LogicalResult::failure("Conv sumin error");
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult convApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                               const std::vector<long> &, const std::vector<long> &, long, bool);

LogicalResult Conv(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                   const std::vector<long> &stride, const std::vector<long> &pad, const std::vector<long> &dilation,
                   long groupNum, bool channelLast) {
  return callBesideOutputs<InputReading::elements>(&convApart, fout, fin, weight, bias, stride, pad, dilation, groupNum,
                                                   channelLast);
}

static LogicalResult convApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                               const std::vector<long> &stride, const std::vector<long> &pad,
                               const std::vector<long> &dilation, long groupNum, bool channelLast) {
  if (!channelLast)
    return LogicalResult::failure("Conv channelLast=false is not supported yet");
  switch (weight.rank) {
  case 3:
    return Conv1dNLC(fout, fin, weight, bias, stride, pad, dilation, groupNum);
  case 4:
    return Conv2dNHWC(fout, fin, weight, bias, stride, pad, dilation, groupNum);
  case 5:
    return Conv3dNDHWC(fout, fin, weight, bias, stride, pad, dilation, groupNum);
  default:
    return LogicalResult::failure("rank of conv weight must be 3 or 4 or 5");
  }
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult convNoBiasApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                     const std::vector<long> &, const std::vector<long> &, long, bool);

LogicalResult ConvNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight, const std::vector<long> &stride,
                         const std::vector<long> &pad, const std::vector<long> &dilation, long groupNum,
                         bool channelLast) {
  return callBesideOutputs<InputReading::elements>(&convNoBiasApart, fout, fin, weight, stride, pad, dilation, groupNum,
                                                   channelLast);
}

static LogicalResult convNoBiasApart(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                     const std::vector<long> &stride, const std::vector<long> &pad,
                                     const std::vector<long> &dilation, long groupNum, bool channelLast) {
  return Conv(fout, fin, weight, Tensor(), stride, pad, dilation, groupNum, channelLast);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult convAddApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                  const std::vector<long> &, const std::vector<long> &, const std::vector<long> &, long,
                                  bool);

LogicalResult ConvAdd(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &sumin, const Tensor &bias,
                      const std::vector<long> &stride, const std::vector<long> &pad, const std::vector<long> &dilation,
                      long groupNum, bool channelLast) {
  return callBesideOutputs<InputReading::elements>(&convAddApart, fout, fin, weight, sumin, bias, stride, pad, dilation,
                                                   groupNum, channelLast);
}

static LogicalResult convAddApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &sumin,
                                  const Tensor &bias, const std::vector<long> &stride, const std::vector<long> &pad,
                                  const std::vector<long> &dilation, long groupNum, bool channelLast) {
  // The sum reaches fout through a conversion that has no unsigned, bool8 or
  // cf8 result: such a fout is refused before any work.
  if (fout.type == ElementType::bool8 || fout.type == ElementType::ui8 || fout.type == ElementType::ui16 ||
      fout.type == ElementType::ui32 || fout.type == ElementType::ui64 || fout.type == ElementType::cf8)
    return LogicalResult::failure(fmt::format("unknown element type: {}", getElementTypeName(fout.type)));
  // The convolution computes only single and half precision; the promotion
  // would stop the process on some of the others (cf8, or ui64 beside an
  // integer fout).
  if (!conv::isSingleOrHalf(fin.type))
    return LogicalResult::failure("Conv psum error");
  const ElementType promoted = promoteTensorTypes(fin, fout);
  // Without a type or a shape there is no partial sum to allocate, and the
  // convolution would refuse it anyway.
  if (promoted == ElementType::invalid || hasNegativeExtent(fout))
    return LogicalResult::failure("Conv psum error");
  const bool empty = conv::isEmptyOutput(fout);
  // The partial sum takes fout's shape: only a fout that holds its bytes
  // bounds it.
  if (!empty && (!fout.hasData() || fout.storage->data == nullptr))
    return LogicalResult::failure("operands for conv must have data");
  Tensor psum = makeTensor(fout.getShape(), promoted);
  if (Conv(psum, fin, weight, bias, stride, pad, dilation, groupNum, channelLast).failed())
    return LogicalResult::failure("Conv psum error");
  if (LogicalResult checked = conv::checkSuminOperands(fout, fin, sumin, OperandData::checked); checked.failed())
    return checked;
  if (fout.type == promoted)
    return Add(fout, psum, sumin.cast(promoted));
  Tensor sum = makeTensor(fout.getShape(), promoted);
  if (Add(sum, psum, sumin).failed())
    return LogicalResult::failure("Conv sumin error");
  fillIfNotSameView(fout, sum.cast(fout.type));
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult convAddNoBiasApart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                        const std::vector<long> &, const std::vector<long> &, const std::vector<long> &,
                                        long, bool);

LogicalResult ConvAddNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &sumin,
                            const std::vector<long> &stride, const std::vector<long> &pad,
                            const std::vector<long> &dilation, long groupNum, bool channelLast) {
  return callBesideOutputs<InputReading::elements>(&convAddNoBiasApart, fout, fin, weight, sumin, stride, pad, dilation,
                                                   groupNum, channelLast);
}

static LogicalResult convAddNoBiasApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &sumin,
                                        const std::vector<long> &stride, const std::vector<long> &pad,
                                        const std::vector<long> &dilation, long groupNum, bool channelLast) {
  return ConvAdd(fout, fin, weight, sumin, Tensor(), stride, pad, dilation, groupNum, channelLast);
}

} // namespace kxtl::native
