#pragma once

// The definitions behind shift.h, included only by the shift_<F>.cpp units.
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

template <typename Rule, ElementType F>
LogicalResult runScalarOfOutput(const Tensor &fout, const Tensor &lhs, std::int64_t amount, std::string_view name) {
  using Out = ElementOf<F>;
  const bool known = selectElementType(lhs.type, ShiftTypes{}, [&](auto lhsTag) {
    using L = ElementOf<decltype(lhsTag)::value>;
    TraceRecord trace = TraceRecord::read();
    forEachLine(fout, [&](ude::ArrayRef<long> outer) {
      const Tensor lhsLine = toContiguous(lhs.getSubTensor(outer));
      const L *lhsData = lhsLine.getData<L>().data();
      writeLine<Out>(fout, outer, [&](ude::MutableArrayRef<Out> out) {
        for (std::size_t i = 0; i < out.size(); ++i) {
          out[i] = static_cast<Out>(Rule{}(lhsData[i], amount));
          if (!trace.traced())
            continue;
          const long index = static_cast<long>(i);
          trace.matched = matchesTracePoint(trace.point, outer, ude::ArrayRef<long>(index));
          if (trace.matched) {
            const std::string coordinate = formatCoord(outer, ude::ArrayRef<long>(index));
            writeTraceLine(name, coordinate, coordinate, coordinate, traceText(lhsData[i]), traceText(amount),
                           traceText(out[i]));
          }
        }
      });
    });
  });
  if (!known)
    return unknownElementType(lhs.type);
  return LogicalResult::success();
}

#define KXTL_NATIVE_SHIFT_OUTPUT_INSTANCES(F)                                                                         \
  template LogicalResult runRowsOfOutput<BitShiftRule, ElementType::F>(                                               \
      const Tensor &, const Tensor &, const Tensor &, ElementType, BroadcastKind, std::string_view);                  \
  template LogicalResult runRowsOfOutput<ArithShiftRule, ElementType::F>(                                             \
      const Tensor &, const Tensor &, const Tensor &, ElementType, BroadcastKind, std::string_view);                  \
  template LogicalResult runScalarOfOutput<BitShiftRule, ElementType::F>(const Tensor &, const Tensor &,              \
                                                                         std::int64_t, std::string_view);             \
  template LogicalResult runScalarOfOutput<ArithShiftRule, ElementType::F>(const Tensor &, const Tensor &,            \
                                                                           std::int64_t, std::string_view);

} // namespace kxtl::native::shift
