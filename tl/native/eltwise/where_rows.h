/*
 * Computes Where one innermost line at a time, with the element type, broadcast kind and tracing
 * fixed at compile time so that the element loop tests none of them. runRows turns the runtime
 * kind into a template argument, runKind decides between writing fout directly and going through a
 * working output, and row fills a single line. The selector is expected in fout's shape, as are
 * lhs and rhs apart from a side that holds one value per line.
 */
#pragma once

#include "common/element_types.h"
#include "eltwise/where.h"

namespace kxtl::native::where {

template <ElementType E, BroadcastKind Kind, bool Traced>
void row(const Operands &args, ude::ArrayRef<long> outer) {
  using T = eltwise::ElementOf<E>;
  // The line tensors are named locals because the raw pointers below point into them; a packed
  // copy has to outlive the loop. The single-value side is not packed, since only its element 0 is
  // read.
  Tensor lhsLine = args.lhs.getSubTensor(outer);
  if constexpr (Kind != BroadcastKind::sv)
    lhsLine = toContiguous(lhsLine);
  Tensor rhsLine = args.rhs.getSubTensor(outer);
  if constexpr (Kind != BroadcastKind::vs)
    rhsLine = toContiguous(rhsLine);
  const Tensor slsLine = toContiguous(args.sls.getSubTensor(outer));
  const T *lhsData = lhsLine.getData<T>().data();
  const T *rhsData = rhsLine.getData<T>().data();
  const unsigned char *slsData = slsLine.getData<unsigned char>().data();
  writeLine<T>(args.fout, outer, [&](ude::MutableArrayRef<T> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const T a = lhsData[Kind == BroadcastKind::sv ? 0 : i];
      const T b = rhsData[Kind == BroadcastKind::vs ? 0 : i];
      const bool s = slsData[i] != 0;
      // Any nonzero byte becomes 1, so an input byte of 200 is stored as 1 and not copied.
      if constexpr (E == ElementType::bool8)
        out[i] = (s ? a : b) != 0 ? 1 : 0;
      else
        out[i] = s ? a : b; // bit for bit: NaN payloads and -0 pass
      if constexpr (Traced) {
        const long index = static_cast<long>(i);
        // The outer coordinates and the index along the line are compared together, as the point
        // names a full coordinate of fout.
        args.trace.matched = matchesTracePoint(args.trace.point, outer, ude::ArrayRef<long>(index));
        if (args.trace.matched) {
          const long lhsIndex = Kind == BroadcastKind::sv ? 0 : index;
          const long rhsIndex = Kind == BroadcastKind::vs ? 0 : index;
          writeTraceLine(args.name, formatCoord(outer, ude::ArrayRef<long>(index)),
                         formatCoord(outer, ude::ArrayRef<long>(lhsIndex)),
                         formatCoord(outer, ude::ArrayRef<long>(rhsIndex)),
                         formatCoord(outer, ude::ArrayRef<long>(index)), valueText<E>(a), valueText<E>(b), s,
                         valueText<E>(out[i]));
        }
      }
    }
  });
}

template <ElementType E, BroadcastKind Kind>
void runKind(const Operands &args) {
  // Takes the operands as a parameter so that the same walk can run on fout itself or on the
  // working output. Tracing is tested once here, not for each element.
  const auto walk = [](const Operands &on) {
    if (on.trace.traced())
      forEachLine(on.fout, [&](ude::ArrayRef<long> outer) { row<E, Kind, true>(on, outer); });
    else
      forEachLine(on.fout, [&](ude::ArrayRef<long> outer) { row<E, Kind, false>(on, outer); });
  };
  // Lines that are dense where they are read and written are computed in
  // place, allocating nothing between two lines' writes.
  const auto dense = [](const Tensor &t) { return t.rank < 1 || t.isContiguous(t.rank - 1); };
  // The single-value side is exempt from the density test because its stride is never used. A
  // traced call takes the other path even when everything is dense, since building its text
  // allocates.
  if (!args.trace.traced() && dense(args.fout) && (Kind == BroadcastKind::sv || dense(args.lhs)) &&
      (Kind == BroadcastKind::vs || dense(args.rhs)) && dense(args.sls)) {
    walk(args);
    return;
  }
  // Line by line through copies (and trace lines), which may fail for want
  // of memory: into a packed working output, then into fout at once, so
  // that such a failure leaves fout as it was.
  const Tensor work = allocateContiguousTensor(args.fout.getShape(), args.fout.type);
  walk(Operands{work, args.lhs, args.rhs, args.sls, args.trace, args.name});
  // args.fout is const, so the result is written through a second Tensor that views the same
  // elements.
  Tensor written = args.fout;
  fillIfNotSameView(written, work);
}

template <ElementType E>
void runRows(const Operands &args, BroadcastKind kind) {
  // The lambda receives the kind as a type whose value is a constant, which is what allows it as a
  // template argument.
  selectKind(kind, [&](auto k) { runKind<E, decltype(k)::value>(args); });
}

} // namespace kxtl::native::where

// where.h only declares runRows, so each type that whereApart dispatches needs one such instance
// in some source file, or linking fails. The names are fully qualified because the macro is used
// outside the namespaces.
#define KXTL_WHERE_INSTANCE(name)                                                                                      \
  template void kxtl::native::where::runRows<kxtl::ElementType::name>(const kxtl::native::where::Operands &,            \
                                                                      kxtl::BroadcastKind);
