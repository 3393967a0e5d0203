// Softplus, Selu, Elu and Hardsigmoid: single-precision arithmetic with the
// attributes in single precision, every product and sum rounded on its own.
// Where an element passes unchanged, the f16 element keeps its bits.
#include <math.h>

#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/unary_frame.h"
#include "unary/unary_kernel_types.h"

namespace kxtl::native {

namespace {

using unary::elementOf;
using unary::FloatTypes;
using unary::fromSingle;
using unary::runUnary;

template <typename T>
struct SoftplusElement {
  float beta;
  float threshold;
  T operator()(T x) const {
    const float v = static_cast<float>(x) * beta;
    if (v > threshold)
      return x;
    const float sum = expf(v) + 1.0f;
    const float logarithm = logf(sum);
    const float inverse = 1.0f / beta;
    return fromSingle<T>(inverse * logarithm);
  }
};

template <typename T>
struct SeluElement {
  float alpha;
  float scale;
  T operator()(T in) const {
    const float x = static_cast<float>(in);
    if (x <= 0.0f) {
      const float e = expf(x);
      const float scaled = alpha * e;
      const float shifted = scaled - alpha;
      return fromSingle<T>(shifted * scale);
    }
    return fromSingle<T>(scale * x);
  }
};

template <typename T>
struct EluElement {
  float alpha;
  T operator()(T in) const {
    const float x = static_cast<float>(in);
    if (x < 0.0f) {
      const float shifted = expf(x) - 1.0f;
      return fromSingle<T>(shifted * alpha);
    }
    return in;
  }
};

template <typename T>
struct HardsigmoidElement {
  float alpha;
  float beta;
  T operator()(T in) const {
    const float scaled = alpha * static_cast<float>(in);
    const float y = scaled + beta;
    // The upper bound first: a NaN y fails it and gives 1.
    if (y < 1.0f)
      return fromSingle<T>(y > 0.0f ? y : 0.0f);
    return fromSingle<T>(1.0f);
  }
};

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult softplusApart(Tensor &, const Tensor &, double, double);

LogicalResult Softplus(Tensor &fout, const Tensor &fin, double beta, double threshold) {
  return callBesideOutputs<InputReading::elementsInPlace>(&softplusApart, fout, fin, beta, threshold);
}

static LogicalResult softplusApart(Tensor &fout, const Tensor &fin, double beta, double threshold) {
  return runUnary(fout, fin, unary::SoftplusTypes{}, "softplus",
                  elementOf<SoftplusElement>(static_cast<float>(beta), static_cast<float>(threshold)));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult seluApart(Tensor &, const Tensor &, float, float);

LogicalResult Selu(Tensor &fout, const Tensor &fin, float alpha, float scale) {
  return callBesideOutputs<InputReading::elementsInPlace>(&seluApart, fout, fin, alpha, scale);
}

static LogicalResult seluApart(Tensor &fout, const Tensor &fin, float alpha, float scale) {
  return runUnary(fout, fin, unary::SeluTypes{}, "selu", elementOf<SeluElement>(alpha, scale));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult eluApart(Tensor &, const Tensor &, float);

LogicalResult Elu(Tensor &fout, const Tensor &fin, float alpha) {
  return callBesideOutputs<InputReading::elementsInPlace>(&eluApart, fout, fin, alpha);
}

static LogicalResult eluApart(Tensor &fout, const Tensor &fin, float alpha) {
  return runUnary(fout, fin, unary::EluTypes{}, "elu", elementOf<EluElement>(alpha));
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult hardsigmoidApart(Tensor &, const Tensor &, float, float);

LogicalResult Hardsigmoid(Tensor &fout, const Tensor &fin, float alpha, float beta) {
  return callBesideOutputs<InputReading::elementsInPlace>(&hardsigmoidApart, fout, fin, alpha, beta);
}

static LogicalResult hardsigmoidApart(Tensor &fout, const Tensor &fin, float alpha, float beta) {
  return runUnary(fout, fin, unary::HardsigmoidTypes{}, "hardsigmoid", elementOf<HardsigmoidElement>(alpha, beta));
}

} // namespace kxtl::native
