#pragma once

// The one loop of the max/min reductions: per output element, the running
// value and the position of its first occurrence over the row, then the value
// or the position stored. The traced twin is the same template with Traced
// set and writes 2n + 2 lines for the traced element.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/binary_checks.h"
#include "reduce/extreme_dispatch.h"
#include "reduce/extreme_traits.h"
#include "reduce/reduce_rows.h"

namespace kxtl::native {

// The trace lines of one traced element.
void traceExtremeStart(const std::string &value);
void traceExtremeStep(Extreme extreme, const std::string &finText, std::uint32_t position, const std::string &element,
                      const std::string &before, const std::string &after, std::uint32_t positionBefore,
                      std::uint32_t positionAfter);
void traceExtremeResult(ExtremeResult result, const std::string &foutText, const std::string &value);

template <Extreme Op, ExtremeResult Result, ElementType In, ElementType Out, bool Traced>
void reduceExtremeLoop(Tensor &fout, const Tensor &fin, const TraceRecord &trace) {
  using InTraits = ExtremeTraits<In>;
  using Value = typename InTraits::Value;
  walkRows<typename InTraits::Element, typename ExtremeTraits<Out>::Element>(
      fout, fin, -1, [&](ude::ArrayRef<long> leading, auto row, auto &target) {
        std::string foutText;
        const bool traced = Traced && tracesRow(trace, leading, foutText);
        Value value = Op == Extreme::max ? InTraits::lowest() : InTraits::highest();
        std::uint32_t position = 0;
        if (traced)
          traceExtremeStart(InTraits::print(value));
        const auto length = static_cast<std::uint32_t>(row.size());
        for (std::uint32_t i = 0; i < length; ++i) {
          const Value element = InTraits::read(row[i]);
          const Value before = value;
          const std::uint32_t positionBefore = position;
          if (Op == Extreme::max ? InTraits::greater(element, value) : InTraits::less(element, value)) {
            value = element;
            position = i;
          }
          if (traced) {
            const long index = i;
            traceExtremeStep(Op, formatCoord(leading, ude::ArrayRef<long>(index)), i, InTraits::print(element),
                             InTraits::print(before), InTraits::print(value), positionBefore, position);
          }
        }
        if (traced)
          traceExtremeResult(Result, foutText,
                             Result == ExtremeResult::value ? InTraits::print(value) : extremeText(position));
        if constexpr (Result == ExtremeResult::value)
          target = storeValue<Out>(value);
        else
          target = storePosition<Out>(position);
      });
}

// fout's types that an operation stores into for fin type In: its own type
// (and si8 or ui8 for bool8) for the value, the nine integer and boolean
// types for the position.
template <ElementType In>
using ValueOutputTypes = std::conditional_t<In == ElementType::bool8,
                                            ElementTypes<ElementType::bool8, ElementType::si8, ElementType::ui8>,
                                            ElementTypes<In>>;

template <Extreme Op, ExtremeResult Result, ElementType In, typename Outputs>
LogicalResult runExtreme(Tensor &fout, const Tensor &fin, std::string_view op) {
  LogicalResult outcome = unknownElementType(fout.type);
  selectElementType(fout.type, Outputs{}, [&](auto out) {
    outcome = checkRows(fout, fin, 4294967295, op);
    if (outcome.failed())
      return;
    const TraceRecord trace = TraceRecord::read();
    if (trace.traced())
      reduceExtremeLoop<Op, Result, In, decltype(out)::value, true>(fout, fin, trace);
    else
      reduceExtremeLoop<Op, Result, In, decltype(out)::value, false>(fout, fin, trace);
  });
  return outcome;
}

template <ElementType In>
LogicalResult reduceExtremeByOutput(Extreme extreme, ExtremeResult result, Tensor &fout, const Tensor &fin) {
  if (result == ExtremeResult::value)
    return extreme == Extreme::max
               ? runExtreme<Extreme::max, ExtremeResult::value, In, ValueOutputTypes<In>>(fout, fin, "reduce max")
               : runExtreme<Extreme::min, ExtremeResult::value, In, ValueOutputTypes<In>>(fout, fin, "reduce min");
  return extreme == Extreme::max
             ? runExtreme<Extreme::max, ExtremeResult::position, In, PositionTypes>(fout, fin, "reduce arg max")
             : runExtreme<Extreme::min, ExtremeResult::position, In, PositionTypes>(fout, fin, "reduce arg min");
}

// The instances of one fin type, in that type's unit.
#define KXTL_NATIVE_REDUCE_EXTREME_INSTANCES(type)                                                                    \
  template LogicalResult reduceExtremeByOutput<ElementType::type>(Extreme, ExtremeResult, Tensor &, const Tensor &);

} // namespace kxtl::native
