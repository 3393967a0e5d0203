// Abs, ReLU and LeakyReLU on f32: one element function each, applied in
// 4-lane blocks (Abs unrolled to 12) and to the last elements alike.
#include <bit>
#include <cstdint>

#include "fast_entry.h"
#include "float_unary_frame.h"
#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "kxtl/qvx/unary.h"
#include "kxtl/shape_helpers.h"
#include "lanes.h"
#include "operand_checks.h"
#include "unary_bodies.h"

namespace kxtl::qvx {

namespace {

// The sign bit cleared: +0 for either zero, a NaN keeps its payload.
constexpr auto absLane = [](float x) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu); };
constexpr auto reluLane = [](float x) { return laneMax(x, 0.0f); };

} // namespace

LogicalResult AbsImpl(Tensor &fout, const Tensor &fin) {
  if (LogicalResult checked = checkFloatUnary(fout, fin, "Abs only support float now, but given: {}"); checked.failed())
    return checked;
  return runFloatUnary(fout, fin,
                       [](const float *x, float *y, std::int32_t n) { mapLanes<12>(x, y, n, absLane, absLane); });
}

LogicalResult ReLUImpl(Tensor &fout, const Tensor &fin) {
  if (LogicalResult checked = checkFloatUnary(fout, fin, "Relu only support float now, but given: {}");
      checked.failed())
    return checked;
  return runFloatUnary(fout, fin,
                       [](const float *x, float *y, std::int32_t n) { mapLanes<4>(x, y, n, reluLane, reluLane); });
}

LogicalResult LeakyReLUImpl(Tensor &fout, const Tensor &fin, double slope) {
  constexpr const char *floatMessage = "LeakyReLU only support float now, but given: {}";
  if (fin.type != ElementType::f32)
    return refuseFloatType(floatMessage, fin.type);
  // The output takes the same checks as the other float bodies, after the
  // input's type.
  if (LogicalResult checked = checkFloatUnary(fout, fin, floatMessage); checked.failed())
    return checked;
  const float s = static_cast<float>(slope);
  const auto leaky = [s](float x) { return x > 0.0f ? x : s * x; };
  return runFloatUnary(fout, fin,
                       [&](const float *x, float *y, std::int32_t n) { mapLanes<4>(x, y, n, leaky, leaky); });
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult absApart(Tensor &, const Tensor &);

LogicalResult Abs(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&absApart, fout, fin);
}

static LogicalResult absApart(Tensor &fout, const Tensor &fin) {
  return runFastOrReference(AbsImpl, native::Abs, fout, fin);
}
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reLUApart(Tensor &, const Tensor &);

LogicalResult ReLU(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&reLUApart, fout, fin);
}

static LogicalResult reLUApart(Tensor &fout, const Tensor &fin) {
  return runFastOrReference(ReLUImpl, native::ReLU, fout, fin);
}
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult leakyReLUApart(Tensor &, const Tensor &, double);

LogicalResult LeakyReLU(Tensor &fout, const Tensor &fin, double slope) {
  return callBesideOutputs<InputReading::elementsInPlace>(&leakyReLUApart, fout, fin, slope);
}

static LogicalResult leakyReLUApart(Tensor &fout, const Tensor &fin, double slope) {
  return runFastOrReference(LeakyReLUImpl, native::LeakyReLU, fout, fin, slope);
}

} // namespace kxtl::qvx
