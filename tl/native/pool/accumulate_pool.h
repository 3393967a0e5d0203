#pragma once
// The poolings that sum a term of every in-range tap in single precision
// and finish each output element with one step (AvgPool, LpPoolChannelLast).
// A policy gives the kind, the term of a tap value and the final step.

#include <optional>
#include <string>

#include "common/element_types.h"
#include "common/tensor_helpers.h"
#include "kxtl/contiguous.h"
#include "kxtl/logical_result.h"
#include "pool/pool_types.h"
#include "pool/pool_window.h"

namespace kxtl::native::pool {

template <typename TIn, typename Policy, bool Traced>
void accumulateLoop(const WindowGeometry &g, float *out, const Tensor &finView, const Policy &policy,
                    const std::vector<long> &tracePoint) {
  const auto *in = reinterpret_cast<const char *>(finView.getData<OpaqueType<sizeof(TIn)>>().data());
  long position = 0;
  pool::walkWindows(
      g,
      [&](const std::vector<long> &q, const std::array<long, 3> &, long offset) {
        float *row = out + position * g.channels;
        const TIn *tap = reinterpret_cast<const TIn *>(in + offset);
        if constexpr (Traced) {
          const long channel = tracedChannel(tracePoint, q, g.channels);
          for (long c = 0; c < g.channels; ++c) {
            const float value = static_cast<float>(tap[c]);
            row[c] = row[c] + policy.term(value);
            if (c == channel)
              writePoolLine(q, c, Policy::kind, value, row[c]);
          }
        } else {
          for (long c = 0; c < g.channels; ++c)
            row[c] = row[c] + policy.term(static_cast<float>(tap[c]));
        }
      },
      [&](const std::vector<long> &) {
        float *row = out + position * g.channels;
        for (long c = 0; c < g.channels; ++c)
          row[c] = policy.finish(row[c]);
        ++position;
      });
}

// The single-precision accumulator of an output: fout itself or its packed
// copy for f32, a fresh f32 tensor of fout's shape for f16; no value when
// that storage cannot be had.
std::optional<Tensor> makeSingleAccumulator(const Tensor &fout);

// Checks, dispatch on fin's element type (f32 or f16, one type with fout),
// the zeroed accumulator, the loops and the write-back.
template <typename Policy>
LogicalResult runAccumulatingPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                  const std::vector<long> &stride, const std::vector<long> &pad,
                                  const std::vector<long> &dilation, const Policy &policy) {
  if (auto refused = checkPoolArguments(fout, fin, kernel, stride, pad, dilation))
    return LogicalResult::failure(*refused);
  // fin's type when fin has none of the two, else fout's (invalid there).
  if (auto refused = accumulatingPoolTypeFault(fout, fin))
    return LogicalResult::failure(*refused);
  if (auto refused = checkPoolLayout(fout, fin, kernel.size()))
    return LogicalResult::failure(*refused);
  if (auto refused = checkWindowValues(fin, kernel, stride, pad, dilation))
    return LogicalResult::failure(*refused);
  if (hasEmptyExtent(fout))
    return LogicalResult::success();
  if (auto refused = checkTapCount(fin, kernel, dilation))
    return LogicalResult::failure(*refused);
  std::optional<Tensor> accumulator = makeSingleAccumulator(fout);
  if (!accumulator)
    return LogicalResult::failure("cannot allocate the single-precision accumulator");
  fillZeroF32(*accumulator);
  const Tensor finView = toInnerContiguous(fin);
  const WindowGeometry geometry(fout, finView, kernel, stride, pad, dilation);
  const std::vector<long> tracePoint = readTracePoint();
  float *out = accumulator->getMutableData<float>().data();
  selectElementType(fin.type, AccumulatingPoolTypes{}, [&](auto tag) {
    using TIn = ElementOf<decltype(tag)::value>;
    if (tracePoint.empty())
      accumulateLoop<TIn, Policy, false>(geometry, out, finView, policy, tracePoint);
    else
      accumulateLoop<TIn, Policy, true>(geometry, out, finView, policy, tracePoint);
  });
  fillIfNotSameView(fout, accumulator->cast(fout.type));
  return LogicalResult::success();
}

} // namespace kxtl::native::pool
