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
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/native/reduce.h"
#include "kxtl/negative_extent.h"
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

// A stride-0 view of an operand that does not broadcast would repeat or
// skip its elements silently.
LogicalResult checkAffineOperands(const Tensor &weight, const Tensor &bias, ude::ArrayRef<long> shape) {
  for (const auto &[name, operand] : {std::pair<const char *, const Tensor &>{"weight", weight}, {"bias", bias}})
    if (!broadcastsTo(operand.getShape(), shape))
      return failure(fmt::format("{} shape {} does not broadcast to fin shape {}", name, formatDims(operand.getShape()),
                                 formatDims(shape)));
  return LogicalResult::success();
}

// Runs the steps in order until one fails.
template <typename... Steps> LogicalResult chain(Steps &&...steps) {
  LogicalResult result = LogicalResult::success();
  (void)((result = steps(), result.succeeded) && ...);
  return result;
}

// A shape and type alone: a temporary, or a view of one, as a step's
// Config sees it.
Tensor described(ude::ArrayRef<long> shape, ElementType type) {
  Tensor tensor;
  native::setOutput(tensor, shape.vec(), type);
  return tensor;
}

// A step's Config into an output of the temporary's type, preset as the
// kernel makes it.
template <typename Config>
LogicalResult into(ElementType type, Config &&config) {
  Tensor out;
  out.type = type;
  return config(out);
}

// The config's fout of fin's shape (fin's type unless preset), once steps,
// the kernel's steps as their Configs see them on the temporaries the
// kernel makes (fin's extents at their bounds), pass; a refusal names the
// first step that would fail.
template <typename Steps>
LogicalResult configureChain(const char *kernel, Tensor &fout, const Tensor &fin, Steps &&steps) {
  Tensor sized = fout;
  if (LogicalResult refused = configureEltwise(kernel, sized, ude::ArrayRef<Tensor>(fin)); refused.failed())
    return refused;
  if (LogicalResult refused = steps(roomView(sized), roomView(fin)); refused.failed())
    return failure(fmt::format("{} config error: {}", kernel, refused.message));
  native::setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

} // namespace

LogicalResult SoftmaxConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configureChain("Softmax", fout, fin, [&](const Tensor &sized, const Tensor &in) {
    Groups groups;
    if (LogicalResult checked = groupsOf(in, dims, groups); checked.failed())
      return checked;
    const Tensor reduced = described(groups.reducedShape, ET::f16);
    const Tensor full = described(in.getShape(), ET::f16);
    return chain([&] { return into(ET::f16, [&](Tensor &o) { return native::ReduceMaxConfig(o, in, groups.axes, true); }); },
                 [&] { return into(ET::f16, [&](Tensor &o) { return BinaryEltwiseSubConfig(o, in, full); }); },
                 [&] { return into(ET::f16, [&](Tensor &o) { return UnaryEltwiseExpConfig(o, full); }); },
                 [&] { return into(ET::f16, [&](Tensor &o) { return ReduceSumConfig(o, full, groups.axes, true, groups.size); }); },
                 [&] { return into(ET::f16, [&](Tensor &o) { return UnaryEltwiseReciprocalConfig(o, reduced); }); },
                 [&] { return into(sized.type, [&](Tensor &o) { return BinaryEltwiseMulConfig(o, full, full); }); });
  });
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
                              const std::vector<long> &dims, float, std::int64_t reduceNum, bool flushSubnormalEps) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, bias}}); refused.failed())
    return refused;
  return configureChain("Layernorm", fout, fin, [&](const Tensor &sized, const Tensor &in) {
    Groups groups;
    if (LogicalResult checked = groupsOf(in, dims, groups); checked.failed())
      return checked;
    if (LogicalResult checked = checkAffineOperands(roomView(weight), roomView(bias), in.getShape()); checked.failed())
      return checked;
    const ude::ArrayRef<long> shape = in.getShape();
    const Tensor full = described(shape, ET::f16);
    const Tensor out = described(shape, sized.type);
    return chain([&] { return into(ET::f16, [&](Tensor &o) { return ReduceMeanConfig(o, in, groups.axes, true, reduceNum); }); },
                 [&] { return into(ET::f16, [&](Tensor &o) { return BinaryEltwiseSubConfig(o, in, full); }); },
                 [&] { return into(ET::f16, [&](Tensor &o) { return BinaryEltwiseMulConfig(o, full, full); }); },
                 [&] { return into(ET::f16, [&](Tensor &o) { return ReduceMeanConfig(o, full, groups.axes, true, reduceNum); }); },
                 [&] { return into(ET::f16, [&](Tensor &o) { return UnaryEltwiseCastConfig(o, described(shape, ET::f32), "EVEN", flushSubnormalEps); }); },
                 [&] { return into(sized.type, [&](Tensor &o) { return BinaryEltwiseAddConfig(o, full, full); }); },
                 [&] { return into(ET::f16, [&](Tensor &o) { return UnaryEltwiseRsqrtConfig(o, out); }); },
                 [&] { return into(sized.type, [&](Tensor &o) { return BinaryEltwiseMulConfig(o, full, full); }); },
                 [&] { return into(ET::f16, [&](Tensor &o) { return BinaryEltwiseMulConfig(o, out, described(shape, weight.type)); }); },
                 [&] { return into(sized.type, [&](Tensor &o) { return BinaryEltwiseAddConfig(o, full, described(shape, bias.type)); }); });
  });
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
  if (LogicalResult checked = checkAffineOperands(weight, bias, shape); checked.failed())
    return checked;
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
