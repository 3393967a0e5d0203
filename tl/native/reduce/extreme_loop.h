#pragma once

// The one loop of the max/min reductions: per output element, the running
// value and the position of its first occurrence over the row, then the value
// or the position stored. The traced twin is the same template with Traced
// set and writes 2n + 2 lines for the traced element.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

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

// The extreme value of one dense row, as the row walk finds it: eight lanes
// each keep the first extreme of their elements, the lanes in order give the
// row's extreme value. Equal values are the same element bits but for +0 and
// -0, which compare equal: for a zero extreme the row's first zero is it.
template <Extreme Op, ElementType In>
typename ExtremeTraits<In>::Value denseRowExtreme(const typename ExtremeTraits<In>::Element *row, long length) {
  using InTraits = ExtremeTraits<In>;
  using Value = typename InTraits::Value;
  const auto better = [](Value a, Value b) { return Op == Extreme::max ? InTraits::greater(a, b) : InTraits::less(a, b); };
  constexpr long lanes = 8;
  const Value start = Op == Extreme::max ? InTraits::lowest() : InTraits::highest();
  Value lane[lanes];
  for (long l = 0; l < lanes; ++l)
    lane[l] = start;
  long i = 0;
  if constexpr (In == ElementType::f32) {
    // The same eight lanes as two vectors of four (the compiler's vector
    // types: element-wise comparisons and selections, nothing reordered).
    using Four = float __attribute__((vector_size(16)));
    Four low = {start, start, start, start};
    Four high = low;
    for (; i + lanes <= length; i += lanes) {
      Four first;
      Four second;
      std::memcpy(&first, row + i, sizeof first);
      std::memcpy(&second, row + i + 4, sizeof second);
      if constexpr (Op == Extreme::max) {
        low = first > low ? first : low;
        high = second > high ? second : high;
      } else {
        low = first < low ? first : low;
        high = second < high ? second : high;
      }
    }
    for (long l = 0; l < 4; ++l) {
      lane[l] = low[l];
      lane[l + 4] = high[l];
    }
  }
  for (; i + lanes <= length; i += lanes) {
    for (long l = 0; l < lanes; ++l) {
      const Value element = InTraits::read(row[i + l]);
      lane[l] = better(element, lane[l]) ? element : lane[l];
    }
  }
  for (; i < length; ++i) {
    const Value element = InTraits::read(row[i]);
    lane[0] = better(element, lane[0]) ? element : lane[0];
  }
  Value value = start;
  for (long l = 0; l < lanes; ++l)
    value = better(lane[l], value) ? lane[l] : value;
  if constexpr (std::is_same_v<Value, float> || std::is_same_v<Value, half>) {
    if (static_cast<float>(value) == 0.0f) {
      for (long k = 0; k < length; ++k)
        if (static_cast<float>(InTraits::read(row[k])) == 0.0f)
          return InTraits::read(row[k]);
    }
  }
  return value;
}

// The untraced rows of a slab, each with its running value and the position
// of its first occurrence as in the row walk: several rows go forward
// together (8 dense rows, whose chains of comparisons then overlap, or
// slabRowsAtOnce rows across fin's memory, read line by line).
template <Extreme Op, ExtremeResult Result, ElementType In, ElementType Out>
void extremeSlab(const RowSlab<typename ExtremeTraits<In>::Element, typename ExtremeTraits<Out>::Element> &slab) {
  using InTraits = ExtremeTraits<In>;
  using Value = typename InTraits::Value;
  if constexpr (Result == ExtremeResult::value) {
    if (slab.elementStep == 1) {
      for (long j = 0; j < slab.count; ++j)
        slab.target[j * slab.targetStep] =
            storeValue<Out>(denseRowExtreme<Op, In>(slab.base + j * slab.rowStep, slab.length));
      return;
    }
  }
  const long block = slab.elementStep == 1 ? 8 : slabRowsAtOnce;
  const auto length = static_cast<std::uint32_t>(slab.length);
  Value values[slabRowsAtOnce];
  std::uint32_t positions[slabRowsAtOnce];
  for (long first = 0; first < slab.count; first += block) {
    const long rows = std::min(block, slab.count - first);
    for (long j = 0; j < rows; ++j) {
      values[j] = Op == Extreme::max ? InTraits::lowest() : InTraits::highest();
      positions[j] = 0;
    }
    const auto *base = slab.base + first * slab.rowStep;
    for (std::uint32_t i = 0; i < length; ++i) {
      const auto *elements = base + static_cast<long>(i) * slab.elementStep;
      for (long j = 0; j < rows; ++j) {
        const Value element = InTraits::read(elements[j * slab.rowStep]);
        if (Op == Extreme::max ? InTraits::greater(element, values[j]) : InTraits::less(element, values[j])) {
          values[j] = element;
          positions[j] = i;
        }
      }
    }
    for (long j = 0; j < rows; ++j) {
      auto &target = slab.target[(first + j) * slab.targetStep];
      if constexpr (Result == ExtremeResult::value)
        target = storeValue<Out>(values[j]);
      else
        target = storePosition<Out>(positions[j]);
    }
  }
}

template <Extreme Op, ExtremeResult Result, ElementType In, ElementType Out, bool Traced>
void reduceExtremeLoop(Tensor &fout, const Tensor &fin, const TraceRecord &trace) {
  using InTraits = ExtremeTraits<In>;
  using Value = typename InTraits::Value;
  using InElement = typename InTraits::Element;
  using OutElement = typename ExtremeTraits<Out>::Element;
  if constexpr (!Traced) {
    if (walkRowSlabs<InElement, OutElement>(fout, fin, [](const RowSlab<InElement, OutElement> &slab) {
          extremeSlab<Op, Result, In, Out>(slab);
        }))
      return;
  }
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
