// ReduceSum: six binary32 partial sums per output element, for every pair of
// its six input and six output types.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "common/binary_row.h"
#include "common/element_types.h"
#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/trace.h"
#include "reduce/reduce_frame.h"
#include "reduce/reduce_rows.h"
#include "reduce/reduce_type_checks.h"

namespace kxtl::native {

namespace {

using SumTypes = ElementTypes<ElementType::f32, ElementType::f16, ElementType::si8, ElementType::si16,
                              ElementType::si32, ElementType::si64>;
using QuantTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64>;
using FloatTypes = ElementTypes<ElementType::f16, ElementType::f32>;

// Positions are 32-bit and advance by 6: the last start must not wrap.
constexpr std::int64_t longestSumSlice = 2147483642;
constexpr int lanes = 6;
// Six lanes of this many rows stay in the first-level cache beside the lines read.
constexpr long sumRowsAtOnce = 256;

void traceOutput(const std::string &foutText, float value) { spdlog::info("fout{} = {}", foutText, value); }

void traceStep(int lane, const std::string &finText, float before, const std::string &element, float after) {
  spdlog::info("pSums[{}] += fin{} // {} += {} -> {}", lane, finText, before, element, after);
}

// The sum of one row's six lanes, in the fixed order of the unit.
inline float combineLanes(const float (&pSums)[lanes]) {
  return ((pSums[2] + pSums[4]) + pSums[0]) + ((pSums[3] + pSums[5]) + pSums[1]);
}

// The untraced rows of a slab: lane k of a row sums its elements k, k + 6,
// ... in order, as the traced row does. A dense row goes alone, its lanes
// side by side; rows across fin's memory go slabRowsAtOnce at a time,
// element by element.
template <typename In, typename Out>
void sumSlab(const RowSlab<In, Out> &slab) {
  const int length = static_cast<int>(slab.length);
  if (slab.elementStep == 1) {
    for (long j = 0; j < slab.count; ++j) {
      const In *row = slab.base + j * slab.rowStep;
      float pSums[lanes] = {};
      int l = 0;
      for (; l + lanes <= length; l += lanes)
        for (int k = 0; k < lanes; ++k)
          pSums[k] = pSums[k] + toBinary32(row[l + k]);
      for (int k = 0; l < length; ++l, ++k)
        pSums[k] = pSums[k] + toBinary32(row[l]);
      slab.target[j * slab.targetStep] = fromBinary32<Out>(combineLanes(pSums));
    }
    return;
  }
  for (long first = 0; first < slab.count; first += sumRowsAtOnce) {
    const long rows = std::min(sumRowsAtOnce, slab.count - first);
    float pSums[lanes][sumRowsAtOnce] = {};
    const In *base = slab.base + first * slab.rowStep;
    for (int l = 0; l < length; ++l) {
      float *lane = pSums[l % lanes];
      const In *elements = base + l * slab.elementStep;
      if (slab.rowStep == 1) {
        for (long j = 0; j < rows; ++j)
          lane[j] = lane[j] + toBinary32(elements[j]);
      } else {
        for (long j = 0; j < rows; ++j)
          lane[j] = lane[j] + toBinary32(elements[j * slab.rowStep]);
      }
    }
    for (long j = 0; j < rows; ++j) {
      const float row[lanes] = {pSums[0][j], pSums[1][j], pSums[2][j], pSums[3][j], pSums[4][j], pSums[5][j]};
      slab.target[(first + j) * slab.targetStep] = fromBinary32<Out>(combineLanes(row));
    }
  }
}

template <typename In, typename Out, bool Traced>
void reduceSumLoop(Tensor &fout, const Tensor &fin, const TraceRecord &trace) {
  if constexpr (!Traced) {
    if (walkRowSlabs<In, Out>(fout, fin, [](const RowSlab<In, Out> &slab) { sumSlab(slab); }))
      return;
  }
  walkRows<In, Out>(fout, fin, -1, [&](ude::ArrayRef<long> leading, ude::ArrayRef<In> slice, Out &target) {
    std::string foutText;
    const bool traced = Traced && tracesRow(trace, leading, foutText);
    if (traced)
      traceOutput(foutText, 0.0f);
    const int length = static_cast<int>(slice.size());
    float pSums[lanes] = {};
    for (int k = 0; k < lanes; ++k) {
      for (int l = k; l < length; l += lanes) {
        const float before = pSums[k];
        pSums[k] = before + toBinary32(slice[l]);
        if (traced) {
          const long position = l;
          traceStep(k, formatCoord(leading, ude::ArrayRef<long>(position)), before, traceText(slice[l]), pSums[k]);
        }
      }
    }
    const float sum = combineLanes(pSums);
    if (traced)
      traceOutput(foutText, sum);
    target = fromBinary32<Out>(sum);
  });
}

} // namespace

LogicalResult checkReduceSumTypes(const Tensor &fout, const Tensor &fin) {
  if (getElementKind(fin.type) != ElementKind::floating) {
    if (!isListed(fin.type, QuantTypes{}))
      return LogicalResult::failure("quant reduce sum fin should be in [si8, si16, s32, s64]");
  } else if (!isListed(fin.type, FloatTypes{})) {
    return LogicalResult::failure("float reduce sum fin should be in [f16, f32]");
  }
  if (!isListed(fout.type, SumTypes{}))
    return LogicalResult::failure("reduce sum fout should be in [si8, si16, s32, s64, f16, f32]");
  return LogicalResult::success();
}

namespace {

LogicalResult reduceSumCallback(Tensor &fout, const Tensor &fin) {
  if (LogicalResult typed = checkReduceSumTypes(fout, fin); typed.failed())
    return typed;
  if (LogicalResult checked = checkRows(fout, fin, longestSumSlice, "reduce sum"); checked.failed())
    return checked;
  const TraceRecord trace = TraceRecord::read();
  selectElementType(fin.type, SumTypes{}, [&](auto in) {
    selectElementType(fout.type, SumTypes{}, [&](auto out) {
      using In = ElementOf<decltype(in)::value>;
      using Out = ElementOf<decltype(out)::value>;
      if (trace.traced())
        reduceSumLoop<In, Out, true>(fout, fin, trace);
      else
        reduceSumLoop<In, Out, false>(fout, fin, trace);
    });
  });
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceSumApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

LogicalResult ReduceSum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceSumApart, fout, fin, axes, keepDim);
}

static LogicalResult reduceSumApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return reduceWithCallback(fout, fin, axes.data(), axes.size(), keepDim, reduceSumCallback);
}

} // namespace kxtl::native
