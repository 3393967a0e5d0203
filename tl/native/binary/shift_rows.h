#pragma once

// The definitions behind shift.h, included only by the units of the rows of
// one rule and fout type (bit_shift_<F>.cpp, arith_shift_<F>.cpp).
#include "binary/shift.h"
#include "common/binary_checks.h"
#include "common/binary_row.h"

namespace kxtl::native::shift {

template <typename Rule, ElementType F>
LogicalResult runRowsOfOutput(const Tensor &fout, const Tensor &lhsView, const Tensor &rhsView, ElementType rhsType,
                              BroadcastKind kind, std::string_view name) {
  using Out = ElementOf<F>;
  bool known = false;
  const bool lhsKnown = selectElementType(lhsView.type, ShiftTypes{}, [&](auto lhsTag) {
    using L = ElementOf<decltype(lhsTag)::value>;
    known = selectElementType(rhsType, ShiftTypes{}, [&](auto rhsTag) {
      using R = ElementOf<decltype(rhsTag)::value>;
      selectKind(kind, [&](auto k) { runRows<Out, L, R, decltype(k)::value, Rule>(fout, lhsView, rhsView, name); });
    });
  });
  if (!lhsKnown)
    return unknownElementType(lhsView.type);
  if (!known)
    return unknownElementType(rhsType);
  return LogicalResult::success();
}

// One whole-fout loop of the single-amount path; the traced twin (Traced
// set) stores the same values and writes the line of the element at the
// trace point, with fout's coordinate for all three operands.
template <typename Out, typename L, bool Traced, typename Rule>
void scalarLoop(const Tensor &fout, const Tensor &lhs, std::int64_t amount, TraceRecord &trace,
                std::string_view name) {
  forEachLine(fout, [&](ude::ArrayRef<long> outer) {
    const Tensor lhsLine = toContiguous(lhs.getSubTensor(outer));
    const L *lhsData = lhsLine.getData<L>().data();
    writeLine<Out>(fout, outer, [&](ude::MutableArrayRef<Out> out) {
      for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<Out>(Rule{}(lhsData[i], amount));
        if constexpr (Traced) {
          const long index = static_cast<long>(i);
          trace.matched = matchesTracePoint(trace.point, outer, ude::ArrayRef<long>(index));
          if (trace.matched) {
            const std::string coordinate = formatCoord(outer, ude::ArrayRef<long>(index));
            writeTraceLine(name, coordinate, coordinate, coordinate, traceText(lhsData[i]), traceText(amount),
                           traceText(out[i]));
          }
        }
      }
    });
  });
}

template <typename Rule, ElementType F>
LogicalResult runScalarOfOutput(const Tensor &fout, const Tensor &lhs, std::int64_t amount, std::string_view name) {
  using Out = ElementOf<F>;
  const bool known = selectElementType(lhs.type, ShiftTypes{}, [&](auto lhsTag) {
    using L = ElementOf<decltype(lhsTag)::value>;
    TraceRecord trace = TraceRecord::read();
    if (trace.traced())
      scalarLoop<Out, L, true, Rule>(fout, lhs, amount, trace, name);
    else
      scalarLoop<Out, L, false, Rule>(fout, lhs, amount, trace, name);
  });
  if (!known)
    return unknownElementType(lhs.type);
  return LogicalResult::success();
}

// The rows and the single-amount loops of one rule and fout type F.
#define KXTL_NATIVE_SHIFT_OUTPUT_INSTANCES(Rule, F)                                                                   \
  template LogicalResult runRowsOfOutput<Rule, ElementType::F>(const Tensor &, const Tensor &, const Tensor &,        \
                                                               ElementType, BroadcastKind, std::string_view);         \
  template LogicalResult runScalarOfOutput<Rule, ElementType::F>(const Tensor &, const Tensor &, std::int64_t,        \
                                                                 std::string_view);

} // namespace kxtl::native::shift
