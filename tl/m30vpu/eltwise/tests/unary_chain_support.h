/*
 * Gives kernels with different parameter lists one call form, fout and fin, so that tests can loop
 * over them or pass them around as values. The table pairs each kernel with its config function,
 * and both must be bound to the same attributes. The factories at the end do the same binding for
 * attributes a test chooses itself.
 */
#pragma once
// The unit's unary kernels beyond the table-exact ones, each with the
// attributes its tests call it with, the element types it takes and its
// config message.

#include "unary_support.h"

namespace kxtl::m30vpu::test {

struct ChainKernel {
  const char *name;
  UnaryKernel kernel;
  UnaryKernel config;
  // The frame tests take the first entry as the type for their refusal cases, and read a list of
  // one as f16 only.
  std::vector<ET> types;
  std::string configPrefix;
};

inline std::vector<ChainKernel> chainKernels() {
  const std::vector<ET> f16 = {ET::f16}, floats = {ET::f16, ET::f32};
  // Builds the config error prefix most rows share; the three kernels with attributes spell out
  // their own.
  const auto frame = [](const char *op) { return std::string("UnaryEltwise") + op + " config error: "; };
  return {
      {"Sigmoid", UnaryEltwiseSigmoid, UnaryEltwiseSigmoidConfig, f16, frame("Sigmoid")},
      {"Swish", UnaryEltwiseSwish, UnaryEltwiseSwishConfig, f16, frame("Swish")},
      {"Sin", UnaryEltwiseSin, UnaryEltwiseSinConfig, floats, frame("Sin")},
      {"Cos", UnaryEltwiseCos, UnaryEltwiseCosConfig, floats, frame("Cos")},
      {"Atan", UnaryEltwiseAtan, UnaryEltwiseAtanConfig, f16, frame("Atan")},
      {"Asin", UnaryEltwiseAsin, UnaryEltwiseAsinConfig, f16, frame("Asin")},
      {"Acos", UnaryEltwiseAcos, UnaryEltwiseAcosConfig, f16, frame("Acos")},
      {"GELU", UnaryEltwiseGELU, UnaryEltwiseGELUConfig, f16, frame("GELU")},
      {"Softplus", [](Tensor &o, const Tensor &i) { return UnaryEltwiseSoftplus(o, i, 1.0, 20.0); },
       [](Tensor &o, const Tensor &i) { return UnaryEltwiseSoftplusConfig(o, i, 1.0, 20.0); }, f16,
       "M30 Vpu Softplus config error: "},
      {"LeakyReLU", [](Tensor &o, const Tensor &i) { return UnaryEltwiseLeakyReLU(o, i, 0.01); },
       [](Tensor &o, const Tensor &i) { return UnaryEltwiseLeakyReLUConfig(o, i, 0.01); }, f16,
       "M30 Vpu LeakyReLU config error: "},
      {"Clip", [](Tensor &o, const Tensor &i) { return UnaryEltwiseClip(o, i, 0.0, 6.0); },
       [](Tensor &o, const Tensor &i) { return UnaryEltwiseClipConfig(o, i, 0.0, 6.0); }, floats,
       "M30 Vpu Clip config error: "},
      {"Abs", UnaryEltwiseAbs, UnaryEltwiseAbsConfig, f16, frame("Abs")},
      {"Neg", UnaryEltwiseNeg, UnaryEltwiseNegConfig, {ET::f16, ET::f32, ET::si32}, frame("Neg")},
      {"Round", UnaryEltwiseRound, UnaryEltwiseRoundConfig, floats, frame("Round")},
  };
}

// LeakyReLU, Softplus and Clip with the attributes of a case.
inline UnaryKernel leakyReLU(double alpha) {
  // alpha is captured by value, so the returned kernel stays usable after this call ends.
  return [alpha](Tensor &o, const Tensor &i) { return UnaryEltwiseLeakyReLU(o, i, alpha); };
}
inline UnaryKernel softplus(double beta, double threshold) {
  return [=](Tensor &o, const Tensor &i) { return UnaryEltwiseSoftplus(o, i, beta, threshold); };
}
inline UnaryKernel clip(double min, double max) {
  // The bounds are passed on unchecked, so tests can hand the kernel reversed or NaN bounds, such
  // as clip(2.0, 1.0).
  return [=](Tensor &o, const Tensor &i) { return UnaryEltwiseClip(o, i, min, max); };
}

} // namespace kxtl::m30vpu::test
