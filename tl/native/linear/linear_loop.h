#pragma once
// The running-sum loop of the linear layers: one template over the output
// type, the input type (shared by weight and bias) and the bias, with a
// compile-time trace flag so that the traced twin computes the same values.

#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "common/coord_text.h"
#include "kxtl/context.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"

namespace kxtl::native {

// The operands of one call, after the dense-last-dimension step.
struct LinearOperands {
  Tensor &out;
  const Tensor &in;
  const Tensor &weight;
  const Tensor &bias; // fully dense; read only when the loop takes a bias
};

// "[a,b]": the weight coordinate of a trace line.
inline std::string formatCoordPair(long first, long second) { return formatCoordArray<2>({first, second}); }

template <typename Out, typename In, bool HasBias, bool Traced>
void LinearLoop(const LinearOperands &operands, ude::ArrayRef<long> tracePoint) {
  Tensor &out = operands.out;
  const long rank = out.rank;
  const long rows = out.shape[rank - 2];
  const long outChannels = out.shape[rank - 1];
  const long inChannels = operands.in.shape[rank - 1];
  const std::vector<long> leading(out.shape, out.shape + rank - 2);
  const std::vector<long> leadingStrides = getStrides(leading, 1);
  long blocks = 1;
  for (long extent : leading)
    blocks *= extent;
  const auto weight = operands.weight.getRef<In, 2, true>();
  const In *bias = nullptr;
  if constexpr (HasBias)
    bias = operands.bias.getData<In>().data();
  for (long n = 0; n < blocks; ++n) {
    const std::vector<long> p = getCoord(n, leading, leadingStrides);
    auto block = out.getMutableRef<Out, 2, true>(p);
    for (long m = 0; m < rows; ++m)
      for (long o = 0; o < outChannels; ++o) {
        if constexpr (HasBias)
          block(m, o) = Out(static_cast<float>(bias[o]));
        else
          block(m, o) = Out(0.0f);
      }
    const auto input = operands.in.getRef<In, 2, true>(p);
    for (long m = 0; m < rows; ++m)
      for (long o = 0; o < outChannels; ++o) {
        bool traced = false;
        if constexpr (Traced) {
          const long mo[2] = {m, o};
          traced = matchesTracePoint(tracePoint, p, ude::ArrayRef<long>(mo, 2));
        }
        for (long i = 0; i < inChannels; ++i) {
          const float x = static_cast<float>(input(m, i));
          const float w = static_cast<float>(weight(o, i));
          const float before = static_cast<float>(block(m, o));
          // The product is rounded to single precision before the sum: exact
          // for half operands, one rounding for single ones.
          const float product = x * w;
          block(m, o) = Out(before + product);
          if constexpr (Traced) {
            if (traced) {
              const long mo[2] = {m, o};
              const long mi[2] = {m, i};
              spdlog::info("psum{} += fin{} * weight{} // {} += {} * {} -> {}",
                           formatCoordOfIndex(p, ude::ArrayRef<long>(mo, 1), ude::ArrayRef<long>(mo + 1, 1)),
                           formatCoordOfIndex(p, ude::ArrayRef<long>(mi, 1), ude::ArrayRef<long>(mi + 1, 1)),
                           formatCoordPair(o, i), before, x, w, static_cast<float>(block(m, o)));
            }
          }
        }
      }
  }
}

// Runs the loop of fout's type Out and fin's type In, with or without the
// bias, traced when the trace point is set. Instantiated in
// linear_loop_<out>_<in>.cpp, one pair of types a unit.
template <typename Out, typename In>
void runLinearInstance(const LinearOperands &operands, bool hasBias);

} // namespace kxtl::native
