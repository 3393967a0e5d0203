// Sigmoid, Swish, Mish, GELU and GELUV2: single-precision formulas, each
// operation rounded in the order written (no contraction).
#include <math.h>

#include <bit>

#include "common/float_exponentials.h"
#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/gelu_approximation.h"
#include "unary/unary_frame.h"
#include "unary/unary_kernel_types.h"

namespace kxtl::native {

namespace {

using unary::FloatTypes;
using unary::inSingle;
using unary::inSingleWithRows;
using unary::runUnary;

// sqrt(2) and the tanh form's coefficients as single-precision values.
constexpr float sqrtTwo = std::bit_cast<float>(0x3FB504F3u);
constexpr float cubicCoefficient = std::bit_cast<float>(0x3D372713u);
constexpr float tanhScale = std::bit_cast<float>(0x3F4C4229u);

float sigmoid(float x) {
  const float e = expf(-x);
  return 1.0f / (e + 1.0f);
}

float swish(float x) {
  const float s = 1.0f / (expf(-x) + 1.0f);
  return s * x;
}

// Sigmoid (Swish false) or Swish with the exponentials of a row taken
// together: the same arithmetic on the same values.
template <bool Swish>
struct LogisticRows {
  FloatExponentials exponentials;
  float operator()(float x) const { return Swish ? swish(x) : sigmoid(x); }
  void rows(float *out, const float *in, std::size_t count) const {
    exponentials.forEachRun(
        count, [&](std::size_t i) { return -in[i]; },
        [&](std::size_t start, const float *e, std::size_t n) {
          for (std::size_t j = 0; j < n; ++j) {
            const float s = 1.0f / (e[j] + 1.0f);
            out[start + j] = Swish ? s * in[start + j] : s;
          }
        });
  }
};

float mish(float x) {
  const float p = expf(x) + 1.0f;
  const float q = logf(p);
  const float t = tanhf(q);
  return x * t;
}

float gelu(float x) {
  const float d = x / sqrtTwo;
  const float e = erff(d);
  const float h = x * 0.5f;
  return h * (e + 1.0f);
}

float geluTanh(float x) {
  float a = x * cubicCoefficient;
  a = a * x;
  a = a * x;
  a = a + x;
  a = a * tanhScale;
  const float t = tanhf(a);
  const float h = x * 0.5f;
  return h * (t + 1.0f);
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult sigmoidApart(Tensor &, const Tensor &);

LogicalResult Sigmoid(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&sigmoidApart, fout, fin);
}

static LogicalResult sigmoidApart(Tensor &fout, const Tensor &fin) {
  return runUnary(fout, fin, unary::SigmoidTypes{}, "sigmoid", inSingleWithRows(LogisticRows<false>{}));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult swishApart(Tensor &, const Tensor &);

LogicalResult Swish(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&swishApart, fout, fin);
}

static LogicalResult swishApart(Tensor &fout, const Tensor &fin) {
  return runUnary(fout, fin, unary::SwishTypes{}, "swish", inSingleWithRows(LogisticRows<true>{}));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult mishApart(Tensor &, const Tensor &);

LogicalResult Mish(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&mishApart, fout, fin);
}

static LogicalResult mishApart(Tensor &fout, const Tensor &fin) {
  return runUnary(fout, fin, unary::MishTypes{}, "mish", inSingle(mish));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult gELUApart(Tensor &, const Tensor &);

LogicalResult GELU(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&gELUApart, fout, fin);
}

static LogicalResult gELUApart(Tensor &fout, const Tensor &fin) {
  return runUnary(fout, fin, unary::GELUTypes{}, "gelu", inSingle(gelu));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult gELUV2Apart(Tensor &, const Tensor &, const std::string &);

LogicalResult GELUV2(Tensor &fout, const Tensor &fin, const std::string &approximate) {
  return callBesideOutputs<InputReading::elementsInPlace>(&gELUV2Apart, fout, fin, approximate);
}

std::optional<std::string> geluApproximationFault(const std::string &approximate) {
  if (approximate == "none" || approximate == "tanh")
    return std::nullopt;
  return std::string("only support none or tanh approximate.");
}

static LogicalResult gELUV2Apart(Tensor &fout, const Tensor &fin, const std::string &approximate) {
  if (std::optional<std::string> fault = geluApproximationFault(approximate))
    return LogicalResult::failure(*fault);
  if (approximate == "none")
    return runUnary(fout, fin, unary::GELUV2Types{}, "geluv2_none", inSingle(gelu));
  return runUnary(fout, fin, unary::GELUV2Types{}, "geluv2_tanh", inSingle(geluTanh));
}

} // namespace kxtl::native
