#pragma once
// The frame every unary elementwise kernel runs around its element function:
// the checks, the rank-0 path, innermost-dense working views, the row-major
// walk with its traced twin, and the write-back into fout's own view.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/binary_checks.h"
#include "common/binary_row.h"
#include "common/element_types.h"
#include "common/tensor_helpers.h"
#include "kxtl/element_copy.h"
#include "kxtl/opaque_type.h"
#include "kxtl/row_loop.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"

namespace kxtl::native {

// A bool8 element of fout as a trace line shows it: "true" or "false".
inline std::string traceText(UBool value) { return traceText(static_cast<bool>(value)); }

namespace unary {

// "fout[c] = name(fin[c]) // name(x) -> y " on spdlog's default logger.
struct UnaryLine {
  std::string_view name;
  void operator()(const std::string &coordinate, const std::string &input, const std::string &output) const;
};

// Ranks within the descriptor, equal shapes of the typed non-scalar
// tensors, and no rank-0 fin under a larger fout (it holds one element, the
// walk would read fout's count of them).
std::optional<LogicalResult> checkShapes(const Tensor &fout, const Tensor &fin);

// checkShapes, then an invalid fout type ("unknown element type: invalid"),
// then fin's type against fout's. An invalid fin holds no element to read:
// it is a type mismatch too.
std::optional<LogicalResult> checkSameType(const Tensor &fout, const Tensor &fin);

// When fout has elements, both tensors must hold storage ("fout has no
// data", "fin has no data"): the loops write fout and read fin at every
// coordinate (fin's first one for a scalar fout, which fin must have).
// Unchecked, the storage is not asked for.
std::optional<LogicalResult> checkData(const Tensor &fout, const Tensor &fin, OperandData data = OperandData::checked);

// The frame's checks of a kernel whose fout and fin share their type, in
// order: checkSameType, fout's type among the kernel's, checkData. Its
// config makes them unchecked on the fout it sized.
template <ElementType... E>
std::optional<LogicalResult> checkOperands(const Tensor &fout, const Tensor &fin, ElementTypes<E...> types,
                                           OperandData data) {
  if (auto failure = checkSameType(fout, fin))
    return failure;
  if (!isListedType(fout.type, types))
    return unknownElementType(fout.type);
  return checkData(fout, fin, data);
}

// Calls block(prefix, out, in) for each leading coordinate of working views
// of rank >= 2, in row-major order, with their rank-2 blocks of the last two
// axes there. None when an extent is below 1. The coordinate is counted up
// in place: nothing is allocated between the blocks' writes.
template <typename Out, typename In, typename Block>
void forEachBlock(const Tensor &outC, const Tensor &inC, Block &&block) {
  const ude::ArrayRef<long> leading = outC.getShape().take_front(static_cast<std::size_t>(outC.rank - 2));
  long blocks = outC.shape[outC.rank - 2] < 1 || outC.shape[outC.rank - 1] < 1 ? 0 : 1;
  for (long extent : leading)
    blocks = extent < 1 ? 0 : blocks * extent;
  long coordinate[Tensor::maxRank] = {};
  const ude::ArrayRef<long> prefix(coordinate, leading.size());
  for (long index = 0; index < blocks; ++index) {
    if (index > 0)
      for (std::size_t d = leading.size(); d-- > 0;) {
        if (++coordinate[d] < leading[d])
          break;
        coordinate[d] = 0;
      }
    block(prefix, outC.getMutableRef<Out, 2, true>(prefix), inC.getRef<In, 2, true>(prefix));
  }
}

// Every element of the rank >= 1 working views, in row-major order:
// out = f(in); with Traced, line() for the element at the trace point,
// after its store. Rank 1 is one row; higher ranks walk the rank-2 blocks of
// the last two axes at each leading coordinate.
template <typename Out, typename In, bool Traced, typename F, typename Line>
void walk(const Tensor &outC, const Tensor &inC, const F &f, ude::ArrayRef<long> point, const Line &line) {
  if (outC.rank == 1) {
    const auto out = outC.getMutableRef<Out, 1, true>();
    const auto in = inC.getRef<In, 1, true>();
    for (long i = 0; i < outC.shape[0]; ++i) {
      const In x = in[i];
      out[i] = f(x);
      if constexpr (Traced) {
        if (point.size() == 1 && point[0] == i)
          line(formatCoord({}, ude::ArrayRef<long>(i)), traceText(x), traceText(out[i]));
      }
    }
    return;
  }
  const long rows = outC.shape[outC.rank - 2];
  const long columns = outC.shape[outC.rank - 1];
  forEachBlock<Out, In>(outC, inC, [&](ude::ArrayRef<long> prefix, const auto &out, const auto &in) {
    for (long j = 0; j < rows; ++j) {
      for (long k = 0; k < columns; ++k) {
        const In x = in(j, k);
        out(j, k) = f(x);
        if constexpr (Traced) {
          const long position[2] = {j, k};
          if (matchesTracePoint(point, prefix, ude::ArrayRef<long>(position, 2)))
            line(formatCoordOfIndex(prefix, ude::ArrayRef<long>(j), ude::ArrayRef<long>(k)), traceText(x),
                 traceText(out(j, k)));
        }
      }
    }
  });
}

// An element function with a form of its own for a dense row:
// f.rows(out, in, count) stores out[i] = f(in[i]) for i < count, in itself
// or apart from out.
template <typename F, typename Out, typename In>
concept HasRowForm = requires(const F &f, Out *out, const In *in, std::size_t count) { f.rows(out, in, count); };

// out[i] = f(in[i]) for i < count, in itself or apart from out: the dense
// row of an element function without a form of its own.
template <typename Out, typename In, typename F>
KXTL_ROW_LOOP void denseRow(Out *out, const In *in, std::size_t count, const F f) {
  for (std::size_t i = 0; i < count; ++i)
    out[i] = f(in[i]);
}

// The untraced walk of a function object over elements of one width (a
// function of the maths library, by its pointer, keeps the walk): each dense
// row of the working views at once, element by element where the rows of
// fout and fin overlap without being one (the element order then decides
// the values).
template <typename Out, typename In, typename F>
void walkRows(const Tensor &outC, const Tensor &inC, const F &f) {
  const auto row = [&](Out *out, const In *in, long count) {
    const auto elements = static_cast<std::size_t>(count);
    if (sameOrApart(out, in, elements * sizeof(In))) {
      if constexpr (HasRowForm<F, Out, In>)
        f.rows(out, in, elements);
      else
        denseRow(out, in, elements, f);
      return;
    }
    for (long i = 0; i < count; ++i)
      out[i] = f(in[i]);
  };
  // A rank-1 pair the frame made dense is its spans' first elements on: no
  // reference to check.
  if (outC.rank == 1) {
    if (outC.shape[0] > 0)
      row(outC.getMutableData<Out>().data(), inC.getData<In>().data(), outC.shape[0]);
    return;
  }
  const long rows = outC.shape[outC.rank - 2];
  const long columns = outC.shape[outC.rank - 1];
  forEachBlock<Out, In>(outC, inC, [&](ude::ArrayRef<long>, const auto &out, const auto &in) {
    for (long j = 0; j < rows; ++j)
      row(&out(j, 0), &in(j, 0), columns);
  });
}

// The walk over working views of fout and fin whose innermost axis is
// dense, then the results copied into fout when its view was not. A fin
// that fout meets without being its view is read from a copy: the walk's
// element order must not decide the values.
template <typename Out, typename In, typename F, typename Line>
void unaryLoop(Tensor &fout, const Tensor &fin, const F &f, const Line &line) {
  Tensor outC = toInnerContiguous(fout);
  Tensor inC = toInnerContiguous(fin);
  separateFromOutput(inC, outC);
  const TraceRecord trace = TraceRecord::read();
  if (trace.traced())
    walk<Out, In, true>(outC, inC, f, trace.point, line);
  else if constexpr (sizeof(Out) == sizeof(In) && std::is_class_v<F>)
    walkRows<Out, In>(outC, inC, f);
  else
    walk<Out, In, false>(outC, inC, f, trace.point, line);
  fillIfNotSameView(fout, outC);
}

// A rank-0 fout takes f of fin's first viewed element; no trace line.
template <typename Out, typename In, typename F>
void computeScalar(Tensor &fout, const Tensor &fin, const F &f) {
  fout.getMutableData<Out>()[0] = f(fin.getData<In>()[0]);
}

// The typed part of the frame, after the type checks.
template <typename Out, typename In, typename F>
LogicalResult runTyped(Tensor &fout, const Tensor &fin, std::string_view name, const F &f) {
  if (auto failure = checkData(fout, fin))
    return *failure;
  if (fout.isScalar())
    computeScalar<Out, In>(fout, fin, f);
  else
    unaryLoop<Out, In>(fout, fin, f, UnaryLine{name});
  return LogicalResult::success();
}

// The whole frame for a kernel whose fout and fin share their type:
// make(ElementTag<E>) gives the element function of type E.
template <ElementType... E, typename MakeFunction>
LogicalResult runUnary(Tensor &fout, const Tensor &fin, ElementTypes<E...> types, std::string_view name,
                       MakeFunction &&make) {
  if (auto failure = checkOperands(fout, fin, types, OperandData::checked))
    return *failure;
  std::optional<LogicalResult> result;
  selectElementType(fout.type, types, [&](auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    result = runTyped<T, T>(fout, fin, name, make(tag));
  });
  return result ? *result : unknownElementType(fout.type);
}

using FloatTypes = ElementTypes<ElementType::f16, ElementType::f32>;
using SignedTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64>;
using SignedAndFloatTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                         ElementType::f16, ElementType::f32>;

// An element function of single precision: the f32 element as it is, an
// f16 element widened exactly and its result rounded once to half.
template <typename T, typename Single>
struct InSingle {
  Single single;
  T operator()(T x) const {
    if constexpr (std::is_same_v<T, half>)
      return half(single(static_cast<float>(x)));
    else
      return single(x);
  }
};

// For a kernel of FloatTypes: the same single-precision function for both.
template <typename Single>
auto inSingle(Single single) {
  return [single](auto tag) { return InSingle<ElementOf<decltype(tag)::value>, Single>{single}; };
}

// For a kernel of FloatTypes whose single-precision function has a row form
// (Rows: the function and its rows): Rows itself for f32, the function
// through InSingle for f16. Made per call, so Rows may hold what it reads
// once per call.
template <typename Rows>
auto inSingleWithRows(Rows rows) {
  return [rows](auto tag) {
    if constexpr (decltype(tag)::value == ElementType::f32)
      return rows;
    else
      return InSingle<ElementOf<decltype(tag)::value>, Rows>{rows};
  };
}

} // namespace unary
} // namespace kxtl::native

namespace kxtl::native::unary {

// A single-precision result stored as T: unchanged, or rounded once to half.
template <typename T>
T fromSingle(float value) {
  if constexpr (std::is_same_v<T, half>)
    return half(value);
  else
    return value;
}

// For a kernel of FloatTypes whose f16 path rounds differently from its
// single-precision one.
inline auto byFloatType(half (*forHalf)(half), float (*forSingle)(float)) {
  return [=](auto tag) {
    if constexpr (decltype(tag)::value == ElementType::f16)
      return forHalf;
    else
      return forSingle;
  };
}

// make(ElementTag<E>) for an element function template over the storage
// type, holding the attributes.
template <template <typename> class Element, typename... Attributes>
auto elementOf(Attributes... attributes) {
  return [=](auto tag) { return Element<ElementOf<decltype(tag)::value>>{attributes...}; };
}

} // namespace kxtl::native::unary
