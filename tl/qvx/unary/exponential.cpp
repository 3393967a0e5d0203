// Exp, Sigmoid and Tanh on f32: the Cephes polynomials in 4-lane blocks,
// the last elements (fewer than a vector) through the maths library, so the
// two parts of one tensor may differ in their last bits.
#include <cmath>
#include <cstdint>

#include "fast_entry.h"
#include "float_unary_frame.h"
#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "kxtl/qvx/unary.h"
#include "lanes.h"
#include "unary_bodies.h"

namespace kxtl::qvx {

namespace {

constexpr auto exponentialLane = [](float x) { return expLane(x); };
float expTail(float x) { return std::exp(x); }

// 1 / (exp(-x) + 1) by the reciprocal estimate and two Newton-Raphson steps.
constexpr auto sigmoidLane = [](float x) {
  const float e = expLane(-x);
  const float d = e + 1.0f;
  const float r0 = laneRecipEstimate(d);
  const float r1 = r0 * laneRecipStep(d, r0);
  return r1 * laneRecipStep(d, r1);
};
float sigmoidTail(float x) { return 1.0f / (std::exp(-x) + 1.0f); }

// All three forms are computed and one is selected, as lane masks do.
constexpr auto tanhLane = [](float x) {
  constexpr float smallBound = 0.625f;
  constexpr float saturationBound = 44.014847f;
  constexpr float t0 = -0.0057049887f;
  constexpr float t1 = 0.020639088f;
  constexpr float t2 = -0.053739715f;
  constexpr float t3 = 0.13331442f;
  constexpr float t4 = -0.3333328f;
  const float sign = x > 0.0f ? 1.0f : -1.0f;
  const float z = x * x;
  float q = t0 * z + t1;
  q = q * z + t2;
  q = q * z + t3;
  q = q * z + t4;
  q = q * z;
  q = q * x;
  const float polynomial = q + x;
  const float e = expLane(x + x);
  const float exponential = (e - 1.0f) / (e + 1.0f);
  const float magnitude = std::fabs(x);
  return magnitude > saturationBound ? sign : (magnitude >= smallBound ? exponential : polynomial);
};
float tanhTail(float x) { return std::tanh(x); }

} // namespace

LogicalResult ExpImpl(Tensor &fout, const Tensor &fin) {
  if (LogicalResult checked = checkFloatUnary(fout, fin, "Exp only support float now, but given: {}"); checked.failed())
    return checked;
  return runFloatUnary(fout, fin, [](const float *x, float *y, std::int32_t n) {
    // Two vectors per step, then one, then the library.
    const std::int32_t pairs = n / 8 * 8;
    mapLanes<8>(x, y, pairs, exponentialLane, expTail);
    mapLanes<4>(x + pairs, y + pairs, n - pairs, exponentialLane, expTail);
  });
}

LogicalResult SigmoidImpl(Tensor &fout, const Tensor &fin) {
  if (LogicalResult checked = checkFloatUnary(fout, fin, "Sigmoid only support float now, but given: {}");
      checked.failed())
    return checked;
  return runFloatUnary(
      fout, fin, [](const float *x, float *y, std::int32_t n) { mapLanes<4>(x, y, n, sigmoidLane, sigmoidTail); });
}

LogicalResult TanhImpl(Tensor &fout, const Tensor &fin) {
  if (LogicalResult checked = checkFloatUnary(fout, fin, "Tanh only support float now, but given: {}");
      checked.failed())
    return checked;
  return runFloatUnary(fout, fin,
                       [](const float *x, float *y, std::int32_t n) { mapLanes<4>(x, y, n, tanhLane, tanhTail); });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult expApart(Tensor &, const Tensor &);

LogicalResult Exp(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&expApart, fout, fin);
}

static LogicalResult expApart(Tensor &fout, const Tensor &fin) {
  return runFastOrReference(ExpImpl, native::Exp, fout, fin);
}
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult sigmoidApart(Tensor &, const Tensor &);

LogicalResult Sigmoid(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&sigmoidApart, fout, fin);
}

static LogicalResult sigmoidApart(Tensor &fout, const Tensor &fin) {
  return runFastOrReference(SigmoidImpl, native::Sigmoid, fout, fin);
}
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult tanhApart(Tensor &, const Tensor &);

LogicalResult Tanh(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&tanhApart, fout, fin);
}

static LogicalResult tanhApart(Tensor &fout, const Tensor &fin) {
  return runFastOrReference(TanhImpl, native::Tanh, fout, fin);
}

} // namespace kxtl::qvx
