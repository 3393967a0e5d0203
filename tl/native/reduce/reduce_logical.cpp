// ReduceAll and ReduceAny: one truth value per output element, the visit of
// a slice stopping at the element that decides it.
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

using TruthTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                ElementType::f32, ElementType::f16, ElementType::bool8>;
using TruthOutputTypes = ElementTypes<ElementType::bool8, ElementType::si8>;

// Positions are unsigned 32-bit.
constexpr std::int64_t longestTruthSlice = 4294967295;

// Non-zero is true; for f16 and f32 both zeros are false and NaN is true.
template <typename In>
bool isTrue(In value) {
  if constexpr (std::is_same_v<In, half> || std::is_same_v<In, float>)
    return static_cast<float>(value) != 0.0f;
  else
    return value != 0;
}

void traceTruth(std::string_view tensor, const std::string &coordinate, bool value) {
  spdlog::info("{}{} = {}", tensor, coordinate, value);
}

// All starts true and stops at the first false element; Any the reverse.
template <bool All, typename In, typename Out, bool Traced>
void reduceTruthLoop(Tensor &fout, const Tensor &fin, const TraceRecord &trace) {
  walkRows<In, Out>(fout, fin, -1, [&](ude::ArrayRef<long> leading, ude::ArrayRef<In> slice, Out &target) {
    std::string foutText;
    const bool traced = Traced && tracesRow(trace, leading, foutText);
    if (traced)
      traceTruth("fout", foutText, All);
    bool result = All;
    const auto length = static_cast<std::uint32_t>(slice.size());
    for (std::uint32_t i = 0; i < length; ++i) {
      const bool truth = isTrue(slice[i]);
      if (truth != All) {
        result = truth;
        break;
      }
      if (traced) {
        const long position = i;
        traceTruth("fin", formatCoord(leading, ude::ArrayRef<long>(position)), truth);
      }
    }
    target = static_cast<Out>(result ? 1 : 0);
  });
}

// ReduceAny answers with the same text.
LogicalResult truthTypes(const Tensor &fout, const Tensor &fin) {
  if (!isListed(fin.type, TruthTypes{}))
    return LogicalResult::failure("tensor.all fin should be in [si8, si16, s32, s64, float32, float16, bool]");
  if (!isListed(fout.type, TruthOutputTypes{}))
    return LogicalResult::failure("tensor.all fout should be in [bool, si8]");
  return LogicalResult::success();
}

template <bool All>
LogicalResult reduceTruthCallback(Tensor &fout, const Tensor &fin) {
  if (LogicalResult typed = truthTypes(fout, fin); typed.failed())
    return typed;
  if (LogicalResult checked = checkRows(fout, fin, longestTruthSlice, All ? "tensor.all" : "tensor.any");
      checked.failed())
    return checked;
  const TraceRecord trace = TraceRecord::read();
  selectElementType(fin.type, TruthTypes{}, [&](auto in) {
    selectElementType(fout.type, TruthOutputTypes{}, [&](auto out) {
      using In = ElementOf<decltype(in)::value>;
      using Out = ElementOf<decltype(out)::value>;
      if (trace.traced())
        reduceTruthLoop<All, In, Out, true>(fout, fin, trace);
      else
        reduceTruthLoop<All, In, Out, false>(fout, fin, trace);
    });
  });
  return LogicalResult::success();
}

LogicalResult reduceAllCallback(Tensor &fout, const Tensor &fin) { return reduceTruthCallback<true>(fout, fin); }
LogicalResult reduceAnyCallback(Tensor &fout, const Tensor &fin) { return reduceTruthCallback<false>(fout, fin); }

} // namespace

LogicalResult checkReduceAllTypes(const Tensor &fout, const Tensor &fin) { return truthTypes(fout, fin); }
LogicalResult checkReduceAnyTypes(const Tensor &fout, const Tensor &fin) { return truthTypes(fout, fin); }

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceAllApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

LogicalResult ReduceAll(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceAllApart, fout, fin, axes, keepDim);
}

static LogicalResult reduceAllApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return reduceWithCallback(fout, fin, axes.data(), axes.size(), keepDim, reduceAllCallback);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceAnyApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

LogicalResult ReduceAny(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceAnyApart, fout, fin, axes, keepDim);
}

static LogicalResult reduceAnyApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return reduceWithCallback(fout, fin, axes.data(), axes.size(), keepDim, reduceAnyCallback);
}

} // namespace kxtl::native
