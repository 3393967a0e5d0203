// SoftmaxHead and LayernormHead: the checks, the move of the reduced axes
// behind the others (merged into one row, in list order), the row loop over
// the emulated threads and the write-back; each head's policy holds its
// arithmetic and its own trace lines.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "head_threads.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30vpu/exact_math.h"
#include "kxtl/m30vpu/normalization.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/trace.h"
#include "reduction_frame.h"

namespace kxtl::m30vpu {

namespace detail {

namespace {

// Beyond this a row buffer or the threads' accumulators are more than one
// call should hold.
constexpr std::int64_t kMaxLanes = std::int64_t{1} << 20;
constexpr std::int64_t kMaxThreads = std::int64_t{1} << 20;

} // namespace

// The checks run in an order that later steps lean on: laneNum is known to be at least 1 before
// threadNum is taken modulo it, and planRow, which divides by both laneNum and the block count, is
// meant to run only on a layout that passed here.
LogicalResult checkThreadLayout(const ThreadLayout &layout, std::int64_t length) {
  if (layout.laneNum < 1 || layout.laneNum > kMaxLanes)
    return failure(fmt::format("laneNum {} should be within 1 .. {}", layout.laneNum, kMaxLanes));
  // Why a power of two: with 6 threads the tree in reduceThreads would take two steps, 3 and then
  // 1. Threads 3 to 5 go into 0 to 2, then thread 1 goes into 0, and thread 2 never reaches the
  // sum. Being a multiple of laneNum makes every block full and blockNum at least 1, and as a
  // divisor of a power of two laneNum is then one as well.
  if (layout.threadNum < 1 || layout.threadNum > kMaxThreads || layout.threadNum % layout.laneNum != 0 ||
      !isPowerOfTwo(layout.threadNum))
    return failure(fmt::format("threadNum {} should be a power of two, a multiple of laneNum {} and at most {}",
                               layout.threadNum, layout.laneNum, kMaxThreads));
  // HeadRows::fill copies reduceNum halves out of a row of `length`, so a larger value would read
  // past the row.
  if (layout.reduceNum < 0 || layout.reduceNum > length)
    return failure(fmt::format("reduceNum {} should be within 0 .. {}", layout.reduceNum, length));
  return LogicalResult::success();
}

// Worked example with laneNum 16, threadNum 32 and length 1100: unit is 32, so paddedLen is 35 x
// 32 = 1120, rowNum 35, blockNum 2, tailRows 35 % 16 = 3 and mainRows 32. Block 0 then takes tail
// rows 32 and 34, block 1 takes row 33.
RowPlan planRow(const ThreadLayout &layout, std::int64_t length) {
  RowPlan plan;
  // Counted in halves. A vector row holds two halves per lane; padMode 1 pads to pairs of vector
  // rows, so rowNum comes out even. With laneNum 16 a row of 70 halves becomes 96 (3 vector rows),
  // or 128 (4 vector rows) under padMode 1.
  const std::int64_t unit = (layout.padMode == 1 ? 4 : 2) * layout.laneNum;
  // Rounds up to whole units; a length that is already a multiple gains nothing, and a length of 0
  // stays 0, which leaves no vector rows for the threads.
  plan.paddedLen = (length / unit + (length % unit != 0)) * unit;
  plan.rowNum = plan.paddedLen / (2 * layout.laneNum);
  plan.blockNum = layout.threadNum / layout.laneNum;
  // One unrolled group is eight vector rows for each block. What does not fill a group goes to the
  // tail loop, which starts at mainRows, so the two loops together visit each vector row once.
  plan.tailRows = plan.rowNum % (8 * plan.blockNum);
  plan.mainRows = plan.rowNum - plan.tailRows;
  return plan;
}

} // namespace detail

namespace {

using namespace detail;
using ET = ElementType;
constexpr auto kEven = FloatRoundMode::EVEN;
// Flipping this bit with xor negates an f32, which is how the code below subtracts by means of
// addF32.
constexpr std::uint32_t kSignF32 = 0x80000000;

// The conversion writes its result into a 32-bit word, of which the low 16 bits are the half.
std::uint16_t narrowToHalf(std::uint32_t bits) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF32, bits, kFloatCodeF16, kEven, &out, false);
  return static_cast<std::uint16_t>(out);
}
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// exp(x) as the unit forms it: 2^(x log2 e), the product rounded to f16.
std::uint16_t unitExp(std::uint16_t x) {
  // log2 e as the nearest f16: 1 + 453/1024, about 1.4424.
  constexpr std::uint16_t log2e = 0x3DC5;
  // The product is rounded to f16 before the power is taken, so the result can differ from a
  // directly rounded exp(x). For x = 0 the product is 0 and the result is 1, which is what
  // softmaxRows relies on when it takes the zero fill off the sum.
  return static_cast<std::uint16_t>(exp2F16(softFloatMulF16(x, log2e, kEven, true)));
}

// The row's exponentials go to fout as they are formed; the sums run over
// the two digits of each half.
struct SoftmaxPolicy {
  static constexpr const char *input = "inputExpLowerFp16";
  // Alternate unrolled rows go to separate digits: positions 0, 2, 4 and 6 of a group add into
  // acc0, positions 1, 3, 5 and 7 into acc1. Tail rows are passed digit 0 by reduceThreads, so
  // they add into acc0 only.
  static int digit(int i) { return i % 2; }

  // The output row being written. It belongs to one row, so softmaxRows builds a new policy for
  // each, and its size tells load where the stored row ends.
  ude::MutableArrayRef<half> fout;

  // Loading has a side effect: it also stores the exponentials in fout. reduceThreads loads each
  // pair of the padded row once, so fout is complete when the threads are done, and a second load
  // would only repeat the same values.
  HalfPair load(const std::uint16_t *buffer, std::int64_t p) {
    const HalfPair pair{unitExp(buffer[p]), unitExp(buffer[p + 1])};
    const auto count = static_cast<std::int64_t>(fout.size());
    // The two halves are tested one by one because a row of odd length ends in the middle of a
    // pair. Padding beyond the row still counts in the sums but is not stored: with a row of 5
    // padded to 8, positions 5 to 7 are dropped here. Positions from reduceNum up to the row's end
    // do get stored, as the exponential of the zero fill.
    if (p < count)
      fout[static_cast<std::size_t>(p)] = half::fromBits(pair.low);
    if (p + 1 < count)
      fout[static_cast<std::size_t>(p + 1)] = half::fromBits(pair.high);
    return pair;
  }
  static void accumulate(Accumulators &acc, HalfPair pair, int digit) {
    std::uint32_t &low = digit != 0 ? acc.acc1L : acc.acc0L;
    std::uint32_t &high = digit != 0 ? acc.acc1H : acc.acc0H;
    // Multiplying by one turns the fused step into a widening add that is rounded once, in f32.
    low = fusedF16F32(pair.low, kHalfOne, low);
    high = fusedF16F32(pair.high, kHalfOne, high);
  }
  // Folds the four partial sums into acc0L from left to right. Floating-point addition is not
  // associative, so another order could change the last bits of the result.
  static void endThread(Accumulators &acc, bool logging, const std::string &at) {
    // Entry i describes the addition of terms[i], so the two arrays must stay in step. The text is
    // picked at run time, hence fmt::runtime, and each line needs four placeholders: the
    // coordinate, both addends and the sum.
    const char *const lines[] = {
        "Compute for fout{}, end of intra-thread reduce, acc0L + acc0H = {} + {} = {}",
        "Compute for fout{}, end of intra-thread reduce, (acc0L + acc0H) + acc1L = {} + {} = {}",
        "Compute for fout{}, end of intra-thread reduce, ((acc0L + acc0H) + acc1L) + acc1H = {} + {} = {}"};
    const std::uint32_t terms[] = {acc.acc0H, acc.acc1L, acc.acc1H};
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t before = acc.acc0L;
      acc.acc0L = addF32(acc.acc0L, terms[i]);
      if (logging)
        spdlog::info(fmt::runtime(lines[i]), at, f32Value(before), f32Value(terms[i]), f32Value(acc.acc0L));
    }
  }
  // After endThread the thread's whole sum is in acc0L, so the other accumulators need no merging.
  static void combine(Accumulators &acc, const Accumulators &other) { acc.acc0L = addF32(acc.acc0L, other.acc0L); }
};

// The row's values and squares; the mean and variance follow from one
// factor, 1 / reduceNum.
struct LayernormPolicy {
  static constexpr const char *input = "inputLowerFp16";
  // The digits are not needed for unrolling here: acc0 holds the sums of the values and acc1 the
  // sums of the squares, so each step feeds all four accumulators.
  static int digit(int) { return 0; }

  static HalfPair load(const std::uint16_t *buffer, std::int64_t p) { return {buffer[p], buffer[p + 1]}; }
  // For the pair (2, 3) acc0L gains 2, acc1L 4, acc0H 3 and acc1H 9. The square is not rounded by
  // itself; it is rounded once together with the sum. Zero fill leaves the sums as they are, so
  // layernormRows has no correction to make.
  static void accumulate(Accumulators &acc, HalfPair pair, int) {
    acc.acc0L = fusedF16F32(pair.low, kHalfOne, acc.acc0L);
    acc.acc1L = fusedF16F32(pair.low, pair.low, acc.acc1L);
    acc.acc0H = fusedF16F32(pair.high, kHalfOne, acc.acc0H);
    acc.acc1H = fusedF16F32(pair.high, pair.high, acc.acc1H);
  }
  // Folds upper into lower for both sums: the pair (2, 3) alone ends as 5 in acc0L and 13 in
  // acc1L. Only the sum of values is traced.
  static void endThread(Accumulators &acc, bool logging, const std::string &at) {
    const std::uint32_t before = acc.acc0L;
    acc.acc0L = addF32(acc.acc0L, acc.acc0H);
    acc.acc1L = addF32(acc.acc1L, acc.acc1H);
    if (logging)
      spdlog::info("Compute for fout{}, end of intra-thread reduce, acc0L + acc0H = {} + {} = {}", at, f32Value(before),
                   f32Value(acc.acc0H), f32Value(acc.acc0L));
  }
  // Both sums travel through the tree, since the variance needs the squares as well as the values.
  static void combine(Accumulators &acc, const Accumulators &other) {
    acc.acc0L = addF32(acc.acc0L, other.acc0L);
    acc.acc1L = addF32(acc.acc1L, other.acc1L);
  }
};

// What one call runs its rows on: the row length, the layout and the trace
// point copied for the call.
struct HeadRows {
  ThreadLayout layout;
  RowPlan plan;
  std::int64_t length;
  // Copied once, so that the choice between the traced and untraced loops and the test at each row
  // go by the same point.
  std::vector<long> tracePoint;
  // The buffer and the accumulators are kept from row to row and reset for each, the buffer in
  // fill and acc at the start of reduceThreads.
  std::vector<std::uint16_t> buffer;
  std::vector<Accumulators> acc;

  // The layout must have passed checkThreadLayout, because planRow divides by its laneNum.
  HeadRows(const ThreadLayout &given, std::int64_t rowLength)
      : layout(given), plan(planRow(given, rowLength)), length(rowLength), tracePoint(copyTracePoint()) {}

  // The buffer for the row at c: reduceNum halves of fin's row, zeros after.
  // Made at the first row, so that a fin without rows allocates nothing.
  void fill(const Tensor &finRow) {
    // Resets the whole padded row, so nothing from the row before remains behind reduceNum.
    buffer.assign(static_cast<std::size_t>(plan.paddedLen), std::uint16_t{0});
    // The elements are read through a bare pointer with step 1, so finRow has to be contiguous;
    // eachRow sees to that.
    const half *in = finRow.getData<half>().data();
    // Stops at reduceNum rather than at the row's length. Elements of fin after it take no part in
    // the sums and count as fill.
    for (std::int64_t i = 0; i < layout.reduceNum; ++i)
      buffer[static_cast<std::size_t>(i)] = in[i].bits;
  }

  // For each row c of fin's leading axes: the buffer filled, then
  // body(first row, second row, traced, coordinate text) on contiguous rows
  // of the outputs, which are written back.
  template <bool Traced, typename Body> void eachRow(Tensor &first, Tensor &second, const Tensor &fin, Body &&body) {
    const RowWalk walk(fin);
    const long zero = 0;
    for (std::int64_t k = 0; k < walk.count(); ++k) {
      const ude::ArrayRef<long> c = walk.coordinate(k);
      // getSubTensor gives the output's own row, toContiguous a tensor whose elements can be
      // indexed directly. Both are kept because the results must go back from the second to the
      // first.
      Tensor firstView = first.getSubTensor(c);
      Tensor secondView = second.getSubTensor(c);
      Tensor firstRow = toContiguous(firstView);
      Tensor secondRow = toContiguous(secondView);
      // fin's row is copied into the buffer before body writes an output, and the threads read the
      // buffer only.
      fill(toContiguous(fin.getSubTensor(c)));
      const bool traced = Traced && matchesTracePoint(tracePoint, c, zero);
      // The coordinate text is built for the traced row alone; the others pass an empty string
      // that is not printed.
      body(firstRow, secondRow, traced, traced ? formatDims(c) : std::string());
      // Has to follow body: where toContiguous made a separate tensor, the results are still only
      // in that one.
      fillIfNotSameView(firstView, firstRow);
      fillIfNotSameView(secondView, secondRow);
    }
  }
};

// For each row, the exponentials land in fout while the threads run, and fsum receives the
// reciprocal of their sum, not the sum itself.
template <bool Traced> void softmaxRows(HeadRows &rows, Tensor &fout, Tensor &fsum, const Tensor &fin) {
  rows.eachRow<Traced>(fout, fsum, fin, [&](Tensor &foutRow, Tensor &fsumRow, bool traced, const std::string &at) {
    SoftmaxPolicy policy{foutRow.getMutableData<half>()};
    // After the tree the total over all threads is in acc[0]; threadNum is at least 1, so that
    // entry exists.
    reduceThreads<SoftmaxPolicy, Traced>(rows.layout, rows.plan, policy, rows.buffer.data(), rows.acc, traced, at);
    // Every fill element added exactly 1: take them off again.
    const std::uint32_t fills =
        canonical(bitsOf(static_cast<float>(rows.plan.paddedLen - rows.layout.reduceNum))) ^ kSignF32;
    // The fill is counted from reduceNum, not from the row's length, because the buffer holds
    // zeros from there on. With paddedLen 8 and reduceNum 5 the threads have added 3 ones, fills
    // is -3.0, and the total is that of the five real exponentials.
    const std::uint32_t total = canonical(addF32(rows.acc[0].acc0L, fills));
    const std::uint32_t reciprocal = canonical(bitsOf(reciprocalF32(asFloat(total))));
    // The reduced axis has extent 1 in fsum, so its row is a single element. Narrowing to f16
    // comes last, after the subtraction and the reciprocal in f32.
    fsumRow.getMutableData<half>()[0] = half::fromBits(narrowToHalf(reciprocal));
    if (traced)
      spdlog::info("Compute for fout{}, sum of all exp: {}", at, asFloat(total));
  });
}

template <bool Traced> void layernormRows(HeadRows &rows, Tensor &fmean, Tensor &frstd, const Tensor &fin, float eps) {
  rows.eachRow<Traced>(fmean, frstd, fin, [&](Tensor &meanRow, Tensor &rstdRow, bool traced, const std::string &at) {
    LayernormPolicy policy;
    reduceThreads<LayernormPolicy, Traced>(rows.layout, rows.plan, policy, rows.buffer.data(), rows.acc, traced, at);
    // Based on reduceNum and not on the padded length: the fill added nothing to the sums, so it
    // must not count in the mean either.
    const std::uint32_t multiFactor = meanFactor(rows.layout.reduceNum);
    const std::uint32_t mean = mulF32(rows.acc[0].acc0L, multiFactor);
    const std::uint32_t meanSq = mulF32(rows.acc[0].acc1L, multiFactor);
    const std::uint32_t squaredMean = mulF32(mean, mean);
    // Variance as the mean of the squares minus the square of the mean. For the values 2 and 3
    // with reduceNum 2: mean 2.5, meanSq 6.5, squaredMean 6.25, var 0.25. The f32 mean is used
    // here, before it is narrowed for the output.
    const std::uint32_t var = addF32(meanSq, squaredMean ^ kSignF32);
    if (traced)
      spdlog::info("Compute for fout{}, mean: {}, var: {}", at, f32Value(mean), f32Value(var));
    meanRow.getMutableData<half>()[0] = half::fromBits(narrowToHalf(mean));
    // eps goes in under the root. Continuing with var 0.25 and eps 0, the root is 0.5 and rstd is
    // 2.
    const std::uint32_t shifted = canonical(addF32(var, canonical(bitsOf(eps))));
    const std::uint32_t root = canonical(bitsOf(sqrtF32(asFloat(shifted))));
    // The root and the reciprocal are two separately rounded steps; a single inverse square root
    // could give other last bits.
    const std::uint32_t rstd = canonical(bitsOf(reciprocalF32(asFloat(root))));
    if (traced)
      spdlog::info("Compute for fout{}, mean: {}, var: {}, multiFactor: {}, reduceNum: {}", at, f32Value(mean),
                   f32Value(var), f32Value(multiFactor), rows.layout.reduceNum);
    rstdRow.getMutableData<half>()[0] = half::fromBits(narrowToHalf(rstd));
  });
}

// The reduced axes, normalised and distinct, at least one.
LogicalResult headAxes(const Tensor &fin, const std::vector<long> &dims, std::vector<long> &axes) {
  // Tested first because the axes are normalised against this rank.
  if (fin.rank < 0 || fin.rank > Tensor::maxRank)
    return failure(fmt::format("invalid fin rank {}", fin.rank));
  // Guarantees the later steps at least one reduced axis.
  if (dims.empty())
    return failure("dims should name at least one axis");
  return normaliseAxes(dims, fin.rank, "dim", axes);
}

// Extents of the reduced axes become 1 and the rank stays: shape 2 x 3 x 4 with axes {2, 1} gives
// 2 x 1 x 1. The axes must already be normalised, since a negative one would index outside the
// vector.
std::vector<long> reducedShape(const Tensor &fin, const std::vector<long> &axes) {
  std::vector<long> shape = fin.getShape().vec();
  for (long axis : axes)
    shape[static_cast<std::size_t>(axis)] = 1;
  return shape;
}

LogicalResult checkReducedOutput(const char *name, const Tensor &out, const std::vector<long> &expected) {
  if (out.getShape().vec() != expected)
    return failure(fmt::format("{} shape {} should be {}", name, formatDims(out.getShape()), formatDims(expected)));
  return LogicalResult::success();
}

// The element types, the outputs' shapes, the data and the thread layout
// against the row length (the product of the reduced extents).
LogicalResult checkHeadOperands(const Tensor &fin, const std::vector<long> &axes,
                                std::initializer_list<std::pair<const char *, const Tensor *>> outputs,
                                const ThreadLayout &layout, native::OperandData data, std::int64_t &length) {
  // eachRow and the policies read and write the data as halves without looking at the type again,
  // so every operand has to be f16 here.
  if (fin.type != ET::f16)
    return unknownElementType(fin.type);
  for (const auto &[name, out] : outputs)
    if (out->type != ET::f16)
      return unknownElementType(out->type);
  const std::vector<long> expected = reducedShape(fin, axes);
  // The output's name selects the shape it must have: "fout" is compared with fin's full shape,
  // other names with the reduced one. The names in softmaxNames and layernormNames are therefore
  // more than message text.
  for (const auto &[name, out] : outputs) {
    // SoftmaxHead's fout keeps fin's shape.
    const std::vector<long> wanted = std::string_view(name) == "fout" ? fin.getShape().vec() : expected;
    if (LogicalResult checked = checkReducedOutput(name, *out, wanted); checked.failed())
      return checked;
  }
  // A config call passes unchecked, since its tensors are only being sized; the kernels pass
  // checked.
  if (data == native::OperandData::checked && lacksData(fin))
    return failure("fin has no data");
  for (const auto &[name, out] : outputs)
    if (data == native::OperandData::checked && lacksData(*out))
      return failure(fmt::format("{} has no data", name));
  std::vector<long> extents;
  for (long axis : axes)
    extents.push_back(fin.shape[axis]);
  // The product of the reduced extents, refused when it cannot be counted: for shape 2 x 3 x 4 and
  // axes {2, 1} the row is 4 x 3 = 12 long.
  const std::optional<std::int64_t> count = checkedElementCount(extents);
  if (!count)
    return tooManyElements("the reduced row");
  // Set before the layout is judged, so callers may use length only when the check succeeded.
  length = *count;
  return checkThreadLayout(layout, length);
}

// Runs rows(outputs, fin) with the reduced axes as fin's one last axis and
// writes the outputs back into the caller's layout.
template <typename Rows>
void onLastAxis(std::initializer_list<Tensor *> outputs, const Tensor &fin, const std::vector<long> &axes,
                Rows &&rows) {
  const auto rank = fin.rank;
  // The rows are already in place, so the outputs are handed on directly and nothing is
  // rearranged.
  if (axes.size() == 1 && axes[0] == rank - 1) {
    rows(outputs, fin);
    return;
  }
  std::vector<bool> reduced(static_cast<std::size_t>(rank), false);
  for (long axis : axes)
    reduced[static_cast<std::size_t>(axis)] = true;
  std::vector<long> order;
  for (std::int64_t i = 0; i < rank; ++i)
    if (!reduced[static_cast<std::size_t>(i)])
      order.push_back(i);
  // The reduced axes follow in list order, not sorted. For rank 4 and axes {3, 1} order is {0, 2,
  // 3, 1}. Listing them as {1, 3} would line up the row's elements differently, which decides
  // which of them lie before reduceNum and in what order they are added.
  order.insert(order.end(), axes.begin(), axes.end());
  std::vector<long> inverse(order.size());
  // The permutation that undoes order: {0, 2, 3, 1} gives {0, 3, 1, 2}.
  for (std::size_t i = 0; i < order.size(); ++i)
    inverse[static_cast<std::size_t>(order[i])] = static_cast<long>(i);

  // Brings the reduced axes to the end and joins them into one. Shape 2 x 3 x 4 x 5 with axes {3,
  // 1} is permuted to 2 x 4 x 5 x 3 and then flattened to 2 x 4 x 15.
  const auto merged = [&](const Tensor &tensor) {
    const Tensor permuted = toContiguous(tensor).permute(order);
    return axes.size() > 1 ? flattenDims(permuted, rank - static_cast<std::int64_t>(axes.size()), -1) : permuted;
  };
  std::vector<Tensor> rearranged;
  std::vector<std::vector<long>> permutedShapes;
  for (Tensor *out : outputs) {
    // The shape before flattening, needed to split the joined axis again. It is kept for each
    // output because fout and fsum differ in their reduced extents.
    permutedShapes.push_back(toContiguous(*out).permute(order).getShape().vec());
    rearranged.push_back(merged(*out));
  }
  // Pointers are taken only after rearranged has its final size; a push_back could move the
  // tensors they point to.
  std::vector<Tensor *> pointers;
  for (Tensor &tensor : rearranged)
    pointers.push_back(&tensor);
  rows(pointers, merged(fin));
  std::size_t i = 0;
  for (Tensor *out : outputs) {
    // Undoes merged in reverse: first the joined axis is split, then the axes return to the
    // caller's order, then the values are copied out. rearranged and permutedShapes were filled in
    // the order of outputs, so one index serves all three.
    fillIfNotSameView(*out, reshape(rearranged[i], permutedShapes[i]).permute(inverse));
    ++i;
  }
}

// After a head's own checks: the axes, the operands and the layout (the
// data when asked); axes and length as they passed.
LogicalResult checkHead(const Tensor &first, const Tensor &second, const std::pair<const char *, const char *> &names,
                        const Tensor &fin, const std::vector<long> &dims, const ThreadLayout &layout,
                        native::OperandData data, std::vector<long> &axes, std::int64_t &length) {
  if (LogicalResult checked = headAxes(fin, dims, axes); checked.failed())
    return checked;
  return checkHeadOperands(fin, axes, {{names.first, &first}, {names.second, &second}}, layout, data, length);
}

// SoftmaxHead's own checks: fout of fin's shape, one element type and one
// rank among the typed operands.
LogicalResult checkSoftmaxHeadOwn(const Tensor &fout, const Tensor &fsum, const Tensor &fin) {
  if (!getCommonShape(fout, fin))
    return failure("shape mismatch");
  // Operands without a type are passed over, and in the second loop also those with rank 0 or
  // less; the rest are compared with the last one seen. All types are compared before any rank, so
  // a type mismatch is the one reported when both differ.
  ET type = ET::invalid;
  std::int64_t rank = 0;
  for (const Tensor *tensor : std::initializer_list<const Tensor *>{&fout, &fsum, &fin}) {
    if (tensor->type == ET::invalid)
      continue;
    if (type != ET::invalid && tensor->type != type)
      return failure("type mismatch");
    type = tensor->type;
  }
  for (const Tensor *tensor : std::initializer_list<const Tensor *>{&fout, &fsum, &fin}) {
    if (tensor->type == ET::invalid || tensor->rank <= 0)
      continue;
    if (rank > 0 && tensor->rank != rank)
      return failure("fout and lhs should have same rank.");
    rank = tensor->rank;
  }
  return LogicalResult::success();
}

// LayernormHead's own checks: fmean and frstd of one shape, fmean of fin's
// type and rank.
LogicalResult checkLayernormHeadOwn(const Tensor &fmean, const Tensor &frstd, const Tensor &fin) {
  if (!getCommonShape(fmean, frstd))
    return failure("shape mismatch");
  // Type and rank are compared only when both tensors have a type. frstd's type is not looked at
  // here; checkHeadOperands tests it.
  if (fmean.type != ET::invalid && fin.type != ET::invalid) {
    if (fmean.type != fin.type)
      return failure("type mismatch");
    if (fmean.rank > 0 && fin.rank > 0 && fmean.rank != fin.rank)
      return failure("output and input should have same rank.");
  }
  return LogicalResult::success();
}

constexpr std::pair<const char *, const char *> softmaxNames = {"fout", "fsum"};
constexpr std::pair<const char *, const char *> layernormNames = {"fmean", "frstd"};

// Every check of a head on the outputs its config sized, extents not known
// yet at their bounds.
template <typename Own>
LogicalResult checkSizedHead(Own own, const Tensor &first, const Tensor &second,
                             const std::pair<const char *, const char *> &names, const Tensor &fin,
                             const std::vector<long> &dims, const ThreadLayout &layout) {
  // The own checks and checkHead run on these views in the same order as in the kernel. The axes
  // and the length found along the way are dropped, as only the verdict matters.
  const Tensor a = roomView(first);
  const Tensor b = roomView(second);
  const Tensor in = roomView(fin);
  if (LogicalResult checked = own(a, b, in); checked.failed())
    return checked;
  std::vector<long> axes;
  std::int64_t length = 0;
  return checkHead(a, b, names, in, dims, layout, native::OperandData::unchecked, axes, length);
}

// After a head's own checks: checkHead, then runRows(rows, first, second,
// fin) over the moved axes.
template <typename RunRows>
LogicalResult runHead(Tensor &first, Tensor &second, const std::pair<const char *, const char *> &names,
                      const Tensor &fin, const std::vector<long> &dims, const ThreadLayout &layout, RunRows &&runRows) {
  std::vector<long> axes;
  std::int64_t length = 0;
  if (LogicalResult checked =
          checkHead(first, second, names, fin, dims, layout, native::OperandData::checked, axes, length);
      checked.failed())
    return checked;
  // Built only after checkHead has passed, since its constructor divides by the layout's numbers.
  HeadRows rows(layout, length);
  // `outs` is generic because onLastAxis passes either its initializer list or a vector of
  // pointers. Both hold the outputs in the order first, second.
  onLastAxis({&first, &second}, fin, axes, [&](auto &outs, const Tensor &in) {
    auto it = std::begin(outs);
    runRows(rows, **it, **std::next(it), in);
  });
  return LogicalResult::success();
}

} // namespace

// Gives fout the shape of fin and fsum the same with the reduced extents set to 1: fin 2 x 3 x 4
// with dims {-1} yields 2 x 3 x 4 and 2 x 3 x 1. The work is done on copies, so a refused call
// leaves the caller's tensors as they were.
LogicalResult SoftmaxHeadConfig(Tensor &fout, Tensor &fsum, const Tensor &fin, const std::vector<long> &dims,
                                std::int64_t reduceNum, std::int64_t threadNum, std::int64_t laneNum,
                                std::int64_t padMode) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  Tensor exps = fout;
  Tensor sums = fsum;
  for (Tensor *out : {&exps, &sums}) {
    out->rank = fin.rank;
    std::copy(fin.shape, fin.shape + Tensor::maxRank, out->shape);
    out->type = fin.type;
  }
  for (long axis : dims) {
    // Negative axes count from the end, so -1 of rank 4 is 3. The range is tested right away
    // because the value indexes shape two lines on; repeated or absent axes are left to
    // checkSizedHead.
    const long normalised = axis < 0 ? axis + fin.rank : axis;
    if (normalised < 0 || normalised >= fin.rank)
      return failure(fmt::format("SoftmaxHead config error: invalid dim {}, finRank {}", axis, fin.rank));
    sums.shape[normalised] = 1;
  }
  if (LogicalResult refused = checkSizedHead(&checkSoftmaxHeadOwn, exps, sums, softmaxNames, fin, dims,
                                             {reduceNum, threadNum, laneNum, padMode});
      refused.failed())
    return failure(fmt::format("SoftmaxHead config error: {}", refused.message));
  fout = exps;
  fsum = sums;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult softmaxHeadApart(Tensor &, Tensor &, const Tensor &, const std::vector<long> &, std::int64_t,
                                      std::int64_t, std::int64_t, std::int64_t);

LogicalResult SoftmaxHead(Tensor &fout, Tensor &fsum, const Tensor &fin, const std::vector<long> &dims,
                          std::int64_t reduceNum, std::int64_t threadNum, std::int64_t laneNum, std::int64_t padMode) {
  return callBesideOutputs<InputReading::elements>(&softmaxHeadApart, fout, fsum, fin, dims, reduceNum, threadNum,
                                                   laneNum, padMode);
}

static LogicalResult softmaxHeadApart(Tensor &fout, Tensor &fsum, const Tensor &fin, const std::vector<long> &dims,
                                      std::int64_t reduceNum, std::int64_t threadNum, std::int64_t laneNum,
                                      std::int64_t padMode) {
  if (LogicalResult refused = checkSoftmaxHeadOwn(fout, fsum, fin); refused.failed())
    return refused;
  // The braces fill ThreadLayout by position. All four are 64-bit integers, so a swapped pair
  // would compile without complaint.
  return runHead(fout, fsum, softmaxNames, fin, dims, {reduceNum, threadNum, laneNum, padMode},
                 [](HeadRows &rows, Tensor &exps, Tensor &sums, const Tensor &in) {
                   // Without a trace point the untraced instantiation runs, in which the logging
                   // tests are constant false.
                   rows.tracePoint.empty() ? softmaxRows<false>(rows, exps, sums, in)
                                           : softmaxRows<true>(rows, exps, sums, in);
                 });
}

// eps is unnamed because neither the shapes nor the checks depend on it.
LogicalResult LayernormHeadConfig(Tensor &fmean, Tensor &frstd, const Tensor &fin, const std::vector<long> &dims, float,
                                  std::int64_t reduceNum, std::int64_t threadNum, std::int64_t laneNum,
                                  std::int64_t padMode) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  Tensor means = fmean;
  Tensor rstds = frstd;
  // The mean and the inverse deviation are sized by the same call with the same arguments, and
  // differ only in the message on failure.
  if (LogicalResult mean = native::verifyReduceAxes(means, fin, dims, true, false); mean.failed())
    return failure(fmt::format("M30 Vpu LayernormHead op config error when infering mean: {}", mean.message));
  if (LogicalResult rstd = native::verifyReduceAxes(rstds, fin, dims, true, false); rstd.failed())
    return failure(
        fmt::format("M30 Vpu LayernormHead op config error when infering rsqrt of variance: {}", rstd.message));
  if (LogicalResult refused = checkSizedHead(&checkLayernormHeadOwn, means, rstds, layernormNames, fin, dims,
                                             {reduceNum, threadNum, laneNum, padMode});
      refused.failed())
    return failure(fmt::format("M30 Vpu LayernormHead op config error: {}", refused.message));
  // Reached only when every check has passed, so both outputs change or neither does.
  fmean = means;
  frstd = rstds;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult layernormHeadApart(Tensor &, Tensor &, const Tensor &, const std::vector<long> &, float,
                                        std::int64_t, std::int64_t, std::int64_t, std::int64_t);

LogicalResult LayernormHead(Tensor &fmean, Tensor &frstd, const Tensor &fin, const std::vector<long> &dims, float eps,
                            std::int64_t reduceNum, std::int64_t threadNum, std::int64_t laneNum,
                            std::int64_t padMode) {
  return callBesideOutputs<InputReading::elements>(&layernormHeadApart, fmean, frstd, fin, dims, eps, reduceNum,
                                                   threadNum, laneNum, padMode);
}

static LogicalResult layernormHeadApart(Tensor &fmean, Tensor &frstd, const Tensor &fin, const std::vector<long> &dims,
                                        float eps, std::int64_t reduceNum, std::int64_t threadNum, std::int64_t laneNum,
                                        std::int64_t padMode) {
  if (LogicalResult refused = checkLayernormHeadOwn(fmean, frstd, fin); refused.failed())
    return refused;
  return runHead(fmean, frstd, layernormNames, fin, dims, {reduceNum, threadNum, laneNum, padMode},
                 [eps](HeadRows &rows, Tensor &means, Tensor &rstds, const Tensor &in) {
                   rows.tracePoint.empty() ? layernormRows<false>(rows, means, rstds, in, eps)
                                           : layernormRows<true>(rows, means, rstds, in, eps);
                 });
}

} // namespace kxtl::m30vpu
