// Quantize and Qcast: f32 into si8 or si16 over dense data, per tensor in
// 4-lane blocks with the last elements one at a time, or per axis in plain
// element loops. Quantize multiplies by the f32 reciprocal of the scale and
// rounds half to even; Qcast divides by the f32 scale, adds 0.5 and rounds
// down. Both saturate in f32 before the conversion; NaN gives 0.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "byte_copies.h"
#include "fast_entry.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_copy.h"
#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/qvx/unary.h"
#include "kxtl/shape_helpers.h"
#include "lanes.h"
#include "operand_checks.h"
#include "quant_common.h"
#include "quant_parameters.h"
#include "unary_bodies.h"

namespace kxtl::qvx {

namespace {

enum class Rounding { halfToEven, halfUp };

// Half to even whatever the thread's rounding mode: every step is exact.
float roundHalfToEven(float v) {
  if (!(std::fabs(v) < 8388608.0f))
    return v; // integral already, infinite or NaN
  float t = std::trunc(v);
  const float fraction = std::fabs(v - t);
  if (fraction > 0.5f || (fraction == 0.5f && std::fmod(t, 2.0f) != 0.0f))
    t = t + std::copysign(1.0f, v);
  return t;
}

// One element's arithmetic with its scale and zero point prepared: the f32
// reciprocal (half to even) or the f32 scale (half up), and the f32 zero point.
template <typename T, Rounding R> struct QuantStep {
  float factor;
  float zero;
  float lo;
  float hi;

  QuantStep(double scale, long zeroPoint, bool narrow)
      : factor(R == Rounding::halfToEven ? static_cast<float>(1.0 / scale) : static_cast<float>(scale)),
        zero(static_cast<float>(zeroPoint)),
        lo(static_cast<float>(narrow ? -std::numeric_limits<T>::max() : std::numeric_limits<T>::min())),
        hi(static_cast<float>(std::numeric_limits<T>::max())) {}

  T operator()(float x) const {
    float r;
    if constexpr (R == Rounding::halfToEven) {
      r = roundHalfToEven(x * factor + zero);
    } else {
      float v = x / factor;
      v = v + zero;
      r = std::floor(v + 0.5f);
    }
    // Vector maximum and minimum keep a NaN, which converts to 0.
    r = laneMin(laneMax(r, lo), hi);
    return static_cast<T>(laneToInt32(r));
  }
};

// The last elements of a per-tensor Quantize go through the reference
// kernels' own f32 step.
template <typename T> T quantizeTail(float x, long zeroPoint, double scale, bool narrow) {
  return narrow ? quant::f32Step<T, true, false>(zeroPoint, x, 1.0 / scale, {})
                : quant::f32Step<T, false, false>(zeroPoint, x, 1.0 / scale, {});
}

// Whether dense results from out, written in order, only ever land on
// bytes of dense f32 elements from in that are read already: both have
// elements and out begins at or below in.
template <typename T> bool resultsTrailReads(const OpaqueType<sizeof(T)> *out, const OpaqueType<sizeof(float)> *in) {
  static_assert(sizeof(T) <= sizeof(float));
  return out != nullptr && in != nullptr &&
         reinterpret_cast<std::uintptr_t>(out) <= reinterpret_cast<std::uintptr_t>(in);
}

template <typename T, Rounding R>
void quantizeLoops(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                   const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrow) {
  Tensor workingOut = toContiguous(fout, 0);
  // Results narrower than their elements, written in the elements' order,
  // land on input elements not read yet where the output begins above the
  // input: such an input is read from a copy. From the input's first byte
  // or below it, each result lands on its own element's bytes or earlier
  // ones', all read by then: in place needs no copy.
  Tensor workingIn = toContiguous(fin, 0);
  // As bytes of the elements' widths: either view may start at any byte.
  if (!resultsTrailReads<T>(workingOut.getMutableData<OpaqueType<sizeof(T)>>().data(),
                            workingIn.getData<OpaqueType<sizeof(float)>>().data()))
    separateFromOutput(workingIn, workingOut);
  if (workingIn.hasData()) {
    // Through byte copies: either view may start at any byte.
    const auto *xBytes = reinterpret_cast<const char *>(workingIn.getData<OpaqueType<sizeof(float)>>().data());
    const auto yElements = workingOut.getMutableData<OpaqueType<sizeof(T)>>();
    auto *yBytes = reinterpret_cast<char *>(yElements.data());
    const auto x = [xBytes](std::int64_t i) { return loadAt<float>(xBytes, i); };
    const auto store = [yBytes](std::int64_t i, T v) { storeAt<T>(yBytes, i, v); };
    if (!perAxis) {
      const QuantStep<T, R> step(scales[0], zeroPoints[0], narrow);
      const auto n = static_cast<std::uint32_t>(yElements.size());
      std::uint32_t i = 0;
      for (; i + 4 <= n; i += 4)
        for (std::uint32_t k = 0; k < 4; ++k)
          store(i + k, step(x(i + k)));
      for (; i < n; ++i)
        store(i, R == Rounding::halfToEven ? quantizeTail<T>(x(i), zeroPoints[0], scales[0], narrow) : step(x(i)));
    } else {
      const long a = axis < 0 ? axis + fin.rank : axis;
      const AxisSplit split = splitAtAxis(fin.getShape(), a);
      std::vector<QuantStep<T, R>> steps;
      for (std::size_t k = 0; k < scales.size(); ++k)
        steps.emplace_back(scales[k], zeroPoints[k], narrow);
      for (std::int64_t o = 0; o < split.outer; ++o)
        for (std::int64_t k = 0; k < split.count; ++k)
          for (std::int64_t j = 0; j < split.inner; ++j) {
            const std::int64_t at = (o * split.count + k) * split.inner + j;
            store(at, steps[k](x(at)));
          }
    }
  }
  fillIfNotSameView(fout, workingOut);
}

template <Rounding R>
LogicalResult quantizeBody(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                           const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                           bool useScaleDivFactor) {
  if (!getCommonShape(fout, fin))
    return LogicalResult::failure("shape mismatch");
  if (fin.type != ElementType::f32)
    return LogicalResult::failure("Input only support float");
  if (fout.type != ElementType::si16 && fout.type != ElementType::si8)
    return LogicalResult::failure("Output only support s8 and s16");
  if (LogicalResult checked = checkQuantParameters(fout, scales, zeroPoints, perAxis, axis); checked.failed())
    return checked;
  // The flag asks for the other rounding, which the reference kernel has.
  if (useScaleDivFactor)
    return LogicalResult::failure("useScaleDivFactor is not taken by the fast path");
  if (LogicalResult checked = checkQuantOutput(fout, fin, perAxis ? INT64_MAX : unsigned32Limit); checked.failed())
    return checked;
  if (fout.type == ElementType::si8)
    quantizeLoops<std::int8_t, R>(fout, fin, scales, zeroPoints, perAxis, axis, narrowRange);
  else
    quantizeLoops<std::int16_t, R>(fout, fin, scales, zeroPoints, perAxis, axis, narrowRange);
  return LogicalResult::success();
}

} // namespace

LogicalResult QuantizeImpl(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                           const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange) {
  return quantizeBody<Rounding::halfToEven>(fout, fin, scales, zeroPoints, perAxis, axis, narrowRange, false);
}

LogicalResult QcastImpl(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                        const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                        bool useScaleDivFactor) {
  return quantizeBody<Rounding::halfUp>(fout, fin, scales, zeroPoints, perAxis, axis, narrowRange, useScaleDivFactor);
}

// The fast loop reads an input its output meets in place where its
// narrower results trail its reads and from a copy otherwise, and the
// reference kernel it falls back to separates its own: the input is given
// as it is, so that an output from the input's first byte costs no copy.
static LogicalResult quantizeApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &,
                                   bool, long, bool);

LogicalResult Quantize(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                       const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange) {
  return callBesideOutputs<InputReading::asGiven, true, false>(&quantizeApart, fout, fin, scales, zeroPoints, perAxis,
                                                               axis, narrowRange);
}

static LogicalResult quantizeApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                   const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange) {
  return runFastOrReference(QuantizeImpl, quant::Quantize, fout, fin, scales, zeroPoints, perAxis, axis, narrowRange);
}

// As Quantize: the input as it is.
static LogicalResult qcastApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &, bool,
                                long, bool, bool);

LogicalResult Qcast(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                    const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                    bool useScaleDivFactor) {
  return callBesideOutputs<InputReading::asGiven, true, false>(&qcastApart, fout, fin, scales, zeroPoints, perAxis,
                                                               axis, narrowRange, useScaleDivFactor);
}

static LogicalResult qcastApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                                bool useScaleDivFactor) {
  return runFastOrReference(QcastImpl, quant::Qcast, fout, fin, scales, zeroPoints, perAxis, axis, narrowRange,
                            useScaleDivFactor);
}

} // namespace kxtl::qvx
