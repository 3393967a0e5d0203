#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kxtl/broadcast.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/half.h"
#include "kxtl/row_loop.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"

// The rows of the binary elementwise kernels: one innermost line of fout
// from the lines of the two broadcast operand views at the same outer
// coordinate. One template serves every family (arithmetic, shifts,
// comparisons), element type and broadcast kind; the traced twin is the same
// template with Traced set, so both compute the same values.
namespace kxtl::native {

// The trace point of one kernel call, copied once, and whether the element
// computed last was the one it names.
struct TraceRecord {
  std::vector<long> point;
  bool matched = false;

  // Reads the context's trace point; another thread may set a new one while
  // the call runs.
  static TraceRecord read() {
    const ude::ArrayRef<long> point = Context::get().getTracePoint();
    return TraceRecord{point.vec(), false};
  }
  bool traced() const { return !point.empty(); }
};

// What every row of one call is bound to: the operand views of fout's
// shape, fout, the call's trace record and the operation's name text.
struct RowContext {
  const Tensor &lhs;
  const Tensor &rhs;
  const Tensor &out;
  TraceRecord &trace;
  std::string_view opName;
};

// How an element value enters a trace line: integers of up to 32 bits as
// 32-bit decimals, si64 as a 64-bit one, f16 as its exact single-precision
// value, f32 and f64 in their own precision, bool8 as "true" or "false"
// (fmt's default presentations). A stored element shows as its own type: a
// truth value in an si8 fout is the number 1 or 0, in a bool8 fout a word.
std::string traceText(int value);
std::string traceText(long value);
std::string traceText(float value);
std::string traceText(double value);
std::string traceText(bool value);
inline std::string traceText(signed char value) { return traceText(static_cast<int>(value)); }
inline std::string traceText(short value) { return traceText(static_cast<int>(value)); }
inline std::string traceText(half value) { return traceText(static_cast<float>(value)); }
inline std::string traceText(unsigned char value) { return traceText(value != 0); }

// "fout[c] = op(lhs[c], rhs[c]) // op(a, b) -> r " on spdlog's default
// logger, at info level; the coordinate texts come from formatCoord.
void writeTraceLine(std::string_view name, const std::string &foutText, const std::string &lhsText,
                    const std::string &rhsText, const std::string &a, const std::string &b, const std::string &result);

// Writes fout's line at outer through compute(out), which fills the
// contiguous form of the line; a copied line is written back into fout.
template <typename Out, typename Compute>
void writeLine(const Tensor &fout, ude::ArrayRef<long> outer, Compute &&compute) {
  Tensor result = toContiguous(fout.getSubTensor(outer));
  compute(result.getMutableData<Out>());
  Tensor destination = fout.getSubTensor(outer);
  fillIfNotSameView(destination, result);
}

// One line: element i of fout from element i of each operand line, or from
// the first element of the operand the kind holds constant. Rule maps the two
// element values to the stored value; a rule that yields bool stores 1 or 0.
template <typename Out, typename L, typename R, BroadcastKind Kind, bool Traced, typename Rule>
void computeRow(const RowContext &args, ude::ArrayRef<long> outer) {
  Tensor lhsLine = args.lhs.getSubTensor(outer);
  if constexpr (Kind != BroadcastKind::sv)
    lhsLine = toContiguous(lhsLine);
  Tensor rhsLine = args.rhs.getSubTensor(outer);
  if constexpr (Kind != BroadcastKind::vs)
    rhsLine = toContiguous(rhsLine);
  const L *lhsData = lhsLine.getData<L>().data();
  const R *rhsData = rhsLine.getData<R>().data();
  writeLine<Out>(args.out, outer, [&](ude::MutableArrayRef<Out> line) {
    // Every pointer and bound in a local of this body: a one-byte store may
    // alias any object in memory, which would otherwise be read again after
    // every element.
    Out *const out = line.data();
    const std::size_t count = line.size();
    const L *const lhsElements = lhsData;
    const R *const rhsElements = rhsData;
    for (std::size_t i = 0; i < count; ++i) {
      const L a = lhsElements[Kind == BroadcastKind::sv ? 0 : i];
      const R b = rhsElements[Kind == BroadcastKind::vs ? 0 : i];
      const auto value = Rule{}(a, b);
      out[i] = static_cast<Out>(value);
      if constexpr (Traced) {
        const long index = static_cast<long>(i);
        args.trace.matched = matchesTracePoint(args.trace.point, outer, ude::ArrayRef<long>(index));
        if (args.trace.matched) {
          const long lhsIndex = Kind == BroadcastKind::sv ? 0 : index;
          const long rhsIndex = Kind == BroadcastKind::vs ? 0 : index;
          writeTraceLine(args.opName, formatCoord(outer, ude::ArrayRef<long>(index)),
                         formatCoord(outer, ude::ArrayRef<long>(lhsIndex)),
                         formatCoord(outer, ude::ArrayRef<long>(rhsIndex)), traceText(a), traceText(b),
                         traceText(out[i]));
        }
      }
    }
  });
}

// Calls row(coordinate) for every outer coordinate of a tensor (its axes but
// the innermost), in row-major order, empty rows included (a reduction still
// stores their start value); none when an outer extent is below 1. Outer
// extents whose product passes 64 bits, which no stored output's does, give
// none. The coordinate is counted up in place: the walk allocates nothing
// between the rows' writes.
template <typename Row>
void forEachLineWithEmptyRows(const Tensor &tensor, Row &&row) {
  const ude::ArrayRef<long> outerShape = tensor.getShape().take_front(tensor.rank > 0 ? tensor.rank - 1 : 0);
  const std::int64_t count = checkedElementCount(outerShape).value_or(0);
  long coordinate[Tensor::maxRank] = {};
  for (std::int64_t j = 0; j < count; ++j) {
    if (j > 0)
      for (std::size_t d = outerShape.size(); d-- > 0;) {
        if (++coordinate[d] < outerShape[d])
          break;
        coordinate[d] = 0;
      }
    row(ude::ArrayRef<long>(coordinate, outerShape.size()));
  }
}

// One dense line of the untraced walk below: out[i] from a[i] and b[i], or
// from the first element of the operand the kind holds constant.
template <typename Out, typename L, typename R, BroadcastKind Kind, typename Rule>
KXTL_ROW_LOOP void denseLine(Out *out, const L *a, const R *b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<Out>(Rule{}(a[Kind == BroadcastKind::sv ? 0 : i], b[Kind == BroadcastKind::vs ? 0 : i]));
}

// The line walk of an untraced call whose lines can be addressed in place:
// every tensor holds data and strides of whole elements, fout's and each
// read operand's innermost axis is dense (the operand the kind holds
// constant is read at the line's first element). Each line is then computed
// straight from and into the tensors' memory, with the values computeRow
// gives, without views or copies per line. Returns false, doing nothing,
// for other layouts.
template <typename Out, typename L, typename R, BroadcastKind Kind, typename Rule>
bool runLinesInPlace(const Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  if (fout.rank < 1 || lhs.rank != fout.rank || rhs.rank != fout.rank)
    return false;
  const std::int64_t rank = fout.rank;
  const auto outWidth = static_cast<long>(sizeof(Out));
  const auto lhsWidth = static_cast<long>(sizeof(L));
  const auto rhsWidth = static_cast<long>(sizeof(R));
  for (std::int64_t i = 0; i < rank; ++i)
    if (fout.strides[i] % outWidth != 0 || lhs.strides[i] % lhsWidth != 0 || rhs.strides[i] % rhsWidth != 0)
      return false;
  const std::int64_t last = rank - 1;
  if (fout.strides[last] != outWidth || (Kind != BroadcastKind::sv && lhs.strides[last] != lhsWidth) ||
      (Kind != BroadcastKind::vs && rhs.strides[last] != rhsWidth))
    return false;
  // A tensor without data has no span; each span fits its Storage.
  Out *const outBase = fout.getMutableData<Out>().data();
  const L *const lhsBase = lhs.getData<L>().data();
  const R *const rhsBase = rhs.getData<R>().data();
  if (outBase == nullptr || lhsBase == nullptr || rhsBase == nullptr)
    return false;
  const auto count = static_cast<std::size_t>(fout.shape[last]);
  long lines = 1;
  for (std::int64_t i = 0; i < last; ++i)
    lines *= fout.shape[i];
  // The outer coordinate as an odometer, with each tensor's element offset.
  std::int64_t coordinate[Tensor::maxRank] = {};
  long outOffset = 0, lhsOffset = 0, rhsOffset = 0;
  for (long line = 0; line < lines; ++line) {
    denseLine<Out, L, R, Kind, Rule>(outBase + outOffset, lhsBase + lhsOffset, rhsBase + rhsOffset, count);
    for (std::int64_t axis = last - 1; axis >= 0; --axis) {
      outOffset += fout.strides[axis] / outWidth;
      lhsOffset += lhs.strides[axis] / lhsWidth;
      rhsOffset += rhs.strides[axis] / rhsWidth;
      if (++coordinate[axis] < fout.shape[axis])
        break;
      outOffset -= coordinate[axis] * (fout.strides[axis] / outWidth);
      lhsOffset -= coordinate[axis] * (lhs.strides[axis] / lhsWidth);
      rhsOffset -= coordinate[axis] * (rhs.strides[axis] / rhsWidth);
      coordinate[axis] = 0;
    }
  }
  return true;
}

// The same over the lines of a tensor with elements; none when it has none,
// whatever its outer extents: each line would be empty.
template <typename Row>
void forEachLine(const Tensor &tensor, Row &&row) {
  if (checkedElementCount(tensor) != 0)
    forEachLineWithEmptyRows(tensor, std::forward<Row>(row));
}

// The rows of one call: the traced twin for every line when the trace point
// is set, else the plain row.
template <typename Out, typename L, typename R, BroadcastKind Kind, typename Rule>
void runRows(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, std::string_view name) {
  TraceRecord trace = TraceRecord::read();
  if (!trace.traced() && runLinesInPlace<Out, L, R, Kind, Rule>(fout, lhs, rhs))
    return;
  // Line by line through copies, which may fail for want of memory: into a
  // packed working output, then into fout at once, so that such a failure
  // leaves fout as it was. An operand that is fout's very view is read
  // before the working output is written back.
  Tensor work = allocateContiguousTensor(fout.getShape(), fout.type);
  const RowContext args{lhs, rhs, work, trace, name};
  if (trace.traced())
    forEachLine(work, [&](ude::ArrayRef<long> outer) { computeRow<Out, L, R, Kind, true, Rule>(args, outer); });
  else
    forEachLine(work, [&](ude::ArrayRef<long> outer) { computeRow<Out, L, R, Kind, false, Rule>(args, outer); });
  Tensor written = fout;
  fillIfNotSameView(written, work);
}

} // namespace kxtl::native
