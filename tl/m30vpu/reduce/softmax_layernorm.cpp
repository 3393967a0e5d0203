// Softmax and Layernorm: fixed chains of the reference maximum and the
// unit's exact kernels on f16 temporaries. The axes are checked first; the
// first failing step ends the call with its result, so a failure is never
// reported as success.
#include <fmt/format.h>

#include "../eltwise/eltwise_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30vpu/binary_eltwise.h"
#include "kxtl/m30vpu/normalization.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/trace.h"
#include "kxtl/view_span.h"
#include "reduce_common.h"
#include "reduction_frame.h"
#include "resize/resize.h"

namespace kxtl::m30vpu {

namespace {

using namespace detail;
using ET = ElementType;

// The axes of a group, normalised and distinct, and fin's shape with 1 on
// each of them.
struct Groups {
  std::vector<long> axes;
  std::vector<long> reducedShape;
  std::int64_t size = 1;
};

LogicalResult groupsOf(const Tensor &fin, const std::vector<long> &dims, Groups &groups) {
  if (fin.rank < 0 || fin.rank > Tensor::maxRank)
    return failure(fmt::format("invalid fin rank {}", fin.rank));
  if (LogicalResult checked = normaliseAxes(dims, fin.rank, "dim", groups.axes); checked.failed())
    return checked;
  groups.reducedShape = fin.getShape().vec();
  for (long axis : groups.axes) {
    const long extent = groups.reducedShape[static_cast<std::size_t>(axis)];
    groups.size *= extent < 0 ? 0 : extent;
    groups.reducedShape[static_cast<std::size_t>(axis)] = 1;
  }
  return LogicalResult::success();
}

// The one fill of the vector unit's temporaries; a refusal when its
// storage could not be made.
template <ElementType E>
LogicalResult filled(ude::ArrayRef<long> shape, typename native::FilledElement<E>::type value, Tensor &tensor) {
  tensor = native::filledTensor<E>(shape, value);
  if (lacksData(tensor))
    return failure(fmt::format("cannot allocate a temporary of shape {}", formatDims(shape)));
  return LogicalResult::success();
}

// The temporaries take fin's shape: a shape without data is refused before
// they are made, whatever its extents. So is a fin of the invalid type,
// which has no data whatever bytes stand behind it.
LogicalResult operandsHoldData(const Tensor &fout, const Tensor &fin) {
  if (fin.type == ET::invalid)
    return failure("fin has the invalid element type, and so no data");
  if (lacksData(fin))
    return failure("fin has no data");
  if (lacksData(fout))
    return failure("fout has no data");
  return LogicalResult::success();
}

// Runs the steps in order until one fails.
template <typename... Steps> LogicalResult chain(Steps &&...steps) {
  LogicalResult result = LogicalResult::success();
  (void)((result = steps(), result.succeeded) && ...);
  return result;
}

} // namespace

LogicalResult SoftmaxConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configureEltwise("Softmax", fout, ude::ArrayRef<Tensor>(fin));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult softmaxApart(Tensor &, const Tensor &, const std::vector<long> &);

LogicalResult Softmax(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  return callBesideOutputs<InputReading::elements>(&softmaxApart, fout, fin, dims);
}

static LogicalResult softmaxApart(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  Groups groups;
  if (LogicalResult checked = groupsOf(fin, dims, groups); checked.failed())
    return checked;
  if (LogicalResult held = operandsHoldData(fout, fin); held.failed())
    return held;
  const half zero = half::fromBits(0);
  Tensor maxima, reciprocals, centred, exponentials;
  if (LogicalResult made = chain([&] { return filled<ET::f16>(groups.reducedShape, zero, maxima); },
                                 [&] { return filled<ET::f16>(groups.reducedShape, zero, reciprocals); },
                                 [&] { return filled<ET::f16>(fin.getShape(), zero, centred); },
                                 [&] { return filled<ET::f16>(fin.getShape(), zero, exponentials); });
      made.failed())
    return made;
  const ude::ArrayRef<long> shape = fin.getShape();
  Tensor &sums = maxima;
  return chain([&] { return native::ReduceMax(maxima, fin, groups.axes, true); },
               [&] { return BinaryEltwiseSub(centred, fin, broadcastView(maxima, shape, -1)); },
               [&] { return UnaryEltwiseExp(exponentials, centred); },
               [&] { return ReduceSum(sums, exponentials, groups.axes, true, groups.size); },
               [&] { return UnaryEltwiseReciprocal(reciprocals, sums); },
               [&] { return BinaryEltwiseMul(fout, exponentials, broadcastView(reciprocals, shape, -1)); });
}

LogicalResult LayernormConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                              const std::vector<long> &, float, std::int64_t, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, bias}}); refused.failed())
    return refused;
  return configureEltwise("Layernorm", fout, ude::ArrayRef<Tensor>(fin));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult layernormApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                    float, std::int64_t, bool);

LogicalResult Layernorm(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                        const std::vector<long> &dims, float eps, std::int64_t reduceNum, bool flushSubnormalEps) {
  return callBesideOutputs<InputReading::elements>(&layernormApart, fout, fin, weight, bias, dims, eps, reduceNum,
                                                   flushSubnormalEps);
}

static LogicalResult layernormApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                    const std::vector<long> &dims, float eps, std::int64_t reduceNum,
                                    bool flushSubnormalEps) {
  Groups groups;
  if (LogicalResult checked = groupsOf(fin, dims, groups); checked.failed())
    return checked;
  const ude::ArrayRef<long> shape = fin.getShape();
  // A stride-0 view of an operand that does not broadcast would repeat or
  // skip its elements silently.
  for (const auto &[name, operand] : {std::pair<const char *, const Tensor &>{"weight", weight}, {"bias", bias}})
    if (!broadcastsTo(operand.getShape(), shape))
      return failure(fmt::format("{} shape {} does not broadcast to fin shape {}", name, formatDims(operand.getShape()),
                                 formatDims(shape)));
  if (LogicalResult held = operandsHoldData(fout, fin); held.failed())
    return held;
  const half zero = half::fromBits(0);
  Tensor statistics, centred, scratch, epsF32, epsF16;
  if (LogicalResult made = chain(
          [&] { return filled<ET::f16>(groups.reducedShape, zero, statistics); },
          [&] { return filled<ET::f16>(shape, zero, centred); }, [&] { return filled<ET::f16>(shape, zero, scratch); },
          [&] { return filled<ET::f32>(shape, eps, epsF32); }, [&] { return filled<ET::f16>(shape, zero, epsF16); });
      made.failed())
    return made;
  const auto groupView = [&] { return broadcastView(statistics, shape, -1); };
  const auto normalize = [&](Tensor &out) {
    return chain([&] { return ReduceMean(statistics, fin, groups.axes, true, reduceNum); },
                 [&] { return BinaryEltwiseSub(centred, fin, groupView()); },
                 [&] { return BinaryEltwiseMul(scratch, centred, centred); },
                 [&] { return ReduceMean(statistics, scratch, groups.axes, true, reduceNum); },
                 [&] { return UnaryEltwiseCast(epsF16, epsF32, "EVEN", flushSubnormalEps); },
                 [&] { return BinaryEltwiseAdd(out, groupView(), epsF16); },
                 [&] { return UnaryEltwiseRsqrt(scratch, out); },
                 [&] { return BinaryEltwiseMul(out, scratch, centred); },
                 [&] { return BinaryEltwiseMul(scratch, out, broadcastView(weight, shape, -1)); },
                 [&] { return BinaryEltwiseAdd(out, scratch, broadcastView(bias, shape, -1)); });
  };
  // The chain writes fout before its last steps read weight and bias: it
  // runs on a copy of fout that takes its place only when every step
  // succeeds, so that a refused weight or bias leaves fout as it was.
  const bool copyable = fout.storage != nullptr && fout.storage->data != nullptr && fout.getElementByteWidth() > 0 &&
                        checkedElementCount(fout).value_or(0) > 0 && viewFitsStorage(fout);
  Tensor work = copyable ? makeContiguousCopy(fout) : fout;
  const LogicalResult result = normalize(work);
  if (result.succeeded && copyable)
    fillIfNotSameView(fout, work);
  return result;
}

} // namespace kxtl::m30vpu
