// ReduceLp and ReduceLogSumExp: untraced binary32 sums of a term per element,
// over fin and fout made wholly dense.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/element_types.h"
#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "reduce/reduce_frame.h"
#include "reduce/reduce_rows.h"

namespace kxtl::native {

namespace {

using FloatTypes = ElementTypes<ElementType::f32, ElementType::f16>;

// The slice limit given to checkRows: the sum keeps no position, so it sets no bound of its own,
// unlike the 32-bit index of ReduceAll and ReduceAny.
constexpr std::int64_t anySlice = std::numeric_limits<std::int64_t>::max();

// term(x) summed in index order, then finish(sum), for each row.
template <typename Term, typename Finish>
LogicalResult sumOfTerms(Tensor &fout, const Tensor &fin, std::string_view op, Term term, Finish finish) {
  // The frame passes element types on unchecked, so they are settled here, before any row is
  // written.
  if (!isListed(fin.type, FloatTypes{}))
    return LogicalResult::failure(fmt::format("{} fin should be float32 or float16", op));
  if (fout.type != fin.type)
    return LogicalResult::failure(fmt::format("{} fin and fout must have the same type", op));
  if (LogicalResult checked = checkRows(fout, fin, anySlice, op); checked.failed())
    return checked;
  selectElementType(fin.type, FloatTypes{}, [&](auto type) {
    using T = ElementOf<decltype(type)::value>;
    walkRows<T, T>(fout, fin, 0, [&](ude::ArrayRef<long>, ude::ArrayRef<T> row, T &target) {
      float sum = 0.0f;
      // Each float16 element is widened first, and the sum is rounded to binary32 after every
      // addition, so the visiting order is part of the result.
      for (T x : row)
        sum = sum + term(static_cast<float>(x));
      // Narrowing to T happens once, after finish. For float16 with p = 2 and a row of 200, 200
      // the sum 80000 is past the float16 maximum of 65504, but its root, about 282.8, fits.
      target = fromBinary32<T>(finish(sum));
    });
  });
  return LogicalResult::success();
}

// With p = 2 a row of 3, 4 sums 9 + 16 = 25, and powf(25, 0.5) gives 5.
LogicalResult reduceLpLastAxis(Tensor &fout, const Tensor &fin, long p) {
  const float reciprocal = 1.0f / static_cast<float>(p);
  return sumOfTerms(
      fout, fin, "reduce lp",
      [p](float x) { return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(p))); },
      [reciprocal](float sum) { return powf(sum, reciprocal); });
}

// A row of 0, 0 sums 1 + 1 = 2 and gives logf(2), about 0.693.
LogicalResult reduceLogSumExpLastAxis(Tensor &fout, const Tensor &fin) {
  return sumOfTerms(
      fout, fin, "reduce logsumexp", [](float x) { return expf(x); }, [](float sum) { return logf(sum); });
}

// The kernels over inputs apart from their outputs: each result depends on
// its whole row of fin.
LogicalResult reduceLpApart(Tensor &fout, const Tensor &fin, long p) {
  // Every axis but the first and the last: none below rank 3.
  if (fin.rank < 3)
    return LogicalResult::failure(fmt::format("reduce lp fin rank {} is below 3", fin.rank));
  // For fin of shape (2, 3, 4, 5) the list is 1, 2. The frame permutes to (0, 3, 1, 2) and merges
  // the last two axes into rows of 12; fout must be (2, 1, 1, 5), as keepDim is true.
  std::vector<long> axes;
  for (long axis = 1; axis + 1 < fin.rank; ++axis)
    axes.push_back(axis);
  // The body has to carry p, which a plain ReduceCallback pointer cannot.
  return reduceWithBody(fout, fin, axes.data(), axes.size(), true,
                        [p](Tensor &out, const Tensor &in) { return reduceLpLastAxis(out, in, p); });
}

LogicalResult reduceLogSumExpApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  // An empty axes list still runs the kernel, over rows of one element each.
  return reduceWithCallback(fout, fin, axes.data(), axes.size(), keepDim, reduceLogSumExpLastAxis);
}

} // namespace

LogicalResult ReduceLp(Tensor &fout, const Tensor &fin, long p) {
  // Ranks come first, so a refusal returns before the kernel or the frame indexes a shape by them.
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&reduceLpApart, fout, fin, p);
}

LogicalResult ReduceLogSumExp(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&reduceLogSumExpApart, fout, fin, axes, keepDim);
}

} // namespace kxtl::native
