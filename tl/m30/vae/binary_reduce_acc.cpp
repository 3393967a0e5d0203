// The binary reduce-accumulate: two si8 maps into a wrapping 32-bit sum of
// products or absolute differences per position, one loop template over
// (fout, psum, traced).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "channel_sum.h"
#include "elt_fp_common.h"
#include "kxtl/element_count.h"
#include "kxtl/m30/vae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/view_span.h"

namespace kxtl::m30::intrinsic {

namespace vae {

namespace {

// Holds references and a non-owning trace point, so it must not outlive the call it is built for.
// An invalid psum stands for "no partial sum".
struct BinaryReduceArgs {
  const Tensor &fout;
  const Tensor &psum;
  const Tensor &lhs;
  const Tensor &rhs;
  BinaryReduceAccFunc func;
  RoundMode roundMode;
  bool saturate;
  unsigned int shift;
  ude::ArrayRef<long> tracePoint;
};

// Walks the n, h, w positions of lhs and folds each channel row into one value. With psum 10, lhs
// (3, -2) and rhs (4, 5), MUL gives 10 + 12 - 10 = 12 and the absolute difference gives 10 + 1 + 7
// = 18, before the shift and clamp.
template <ElementType Out, bool HasPsum, bool Traced> void binaryReduceLoop(const BinaryReduceArgs &args) {
  using OutType = typename IntegerOutput<Out>::Type;
  // The length comes from lhs alone, so further rhs channels are ignored. With zero channels the
  // result is the shifted psum, or 0 without one.
  const long channels = args.lhs.shape[3];
  // Strides are in bytes: they are added to char pointers.
  const long lhsStride = args.lhs.strides[3], rhsStride = args.rhs.strides[3];
  // Any function other than MUL takes the absolute difference.
  const bool multiply = args.func == BinaryReduceAccFunc::MUL;
  // The operand order here fixes the row indices used below: 0 fout, 1 psum, 2 lhs, 3 rhs. Without
  // a psum, rows[1] is never read.
  forEachChannelRow<4>(args.lhs, {&args.fout, &args.psum, &args.lhs, &args.rhs},
                       [&](ude::ArrayRef<long> position, const std::array<char *, 4> &rows) {
                         bool matched = false;
                         // The index after the position is 0 because each position has a single
                         // result, in fout's first channel.
                         if constexpr (Traced)
                           matched = matchesTracePoint(args.tracePoint, position, std::vector<long>{0});
                         // Unsigned, so that overflow wraps modulo 2^32; in a signed sum it would
                         // be undefined behaviour. For example, 2147483647 + 1 reads back as
                         // -2147483648.
                         std::uint32_t acc = 0;
                         if constexpr (HasPsum) {
                           acc = static_cast<std::uint32_t>(loadElement<std::int32_t>(rows[1]));
                           if (matched)
                             spdlog::info("psum32 = psum{} // {}", positionText(position, 0),
                                          static_cast<std::int32_t>(acc));
                         }
                         for (long c = 0; c < channels; ++c) {
                           const std::int32_t a = loadElement<std::int8_t>(rows[2] + c * lhsStride);
                           const std::int32_t b = loadElement<std::int8_t>(rows[3] + c * rhsStride);
                           // Neither form can overflow: a product of two si8 values is at most
                           // 16384 (-128 * -128) and a difference at most 255 (127 against -128).
                           const std::int32_t term = multiply ? a * b : (a > b ? a - b : b - a);
                           // Kept only for the trace lines, which show the sum before and after
                           // each term.
                           const std::uint32_t before = acc;
                           acc += static_cast<std::uint32_t>(term);
                           if (matched) {
                             if (multiply)
                               spdlog::info("psum32 += lhs{0} * rhs{0} // {1} += {2} * {3} -> {4}",
                                            positionText(position, c), static_cast<std::int32_t>(before), a, b,
                                            static_cast<std::int32_t>(acc));
                             else
                               spdlog::info("psum32 += abs(lhs{0} - rhs{0}) // {1} += abs({2} - {3}) -> {4}",
                                            positionText(position, c), static_cast<std::int32_t>(before), a, b,
                                            static_cast<std::int32_t>(acc));
                           }
                         }
                         // The shift comes once, after the whole row, so rounding is not repeated
                         // per term. Its amount is taken modulo 32: 32 shifts by nothing and 33 by
                         // one.
                         const std::int32_t shifted =
                             shiftPsum32Traced(static_cast<std::int32_t>(acc), args.shift, args.roundMode, matched);
                         // A shifted sum of 300 into si8 becomes 127 with saturate, and without it
                         // 44, the low byte of 0x12C.
                         const OutType stored = clampAndCut<Out>(shifted, args.saturate, matched);
                         // Only the first channel of fout's row is written; any others keep their
                         // contents.
                         storeElement<OutType>(rows[0], stored);
                         if (matched)
                           spdlog::info("fout{} = psum32 // {}", positionText(position, 0),
                                        static_cast<std::int32_t>(stored));
                       });
}

using BinaryLoop = void (*)(const BinaryReduceArgs &);

// The list of output types. A type added here also needs an IntegerOutput specialisation, which
// the loop and the clamp read.
#define KXTL_VAE_BINARY_REDUCE_OUTPUTS(X) X(si8) X(si16) X(si32)

struct BinaryReduceRow {
  ElementType out;
  BinaryLoop loops[2][2]; // [psum][traced]
};

// Expands to one row per output type with four loops each. The false instantiation comes first in
// both dimensions, so plain bools can serve as indices.
constexpr BinaryReduceRow binaryReduceRows[] = {
#define KXTL_VAE_BINARY_REDUCE_ROW(out)                                                                                \
  {ElementType::out,                                                                                                   \
   {{&binaryReduceLoop<ElementType::out, false, false>, &binaryReduceLoop<ElementType::out, false, true>},             \
    {&binaryReduceLoop<ElementType::out, true, false>, &binaryReduceLoop<ElementType::out, true, true>}}},
    KXTL_VAE_BINARY_REDUCE_OUTPUTS(KXTL_VAE_BINARY_REDUCE_ROW)
#undef KXTL_VAE_BINARY_REDUCE_ROW
};

bool isValid(const Tensor &tensor) { return tensor.type != ElementType::invalid; }

// Zero counts as a known extent; only a negative one is unknown.
bool hasUnknownExtent(const Tensor &tensor) {
  for (long extent : tensor.getShape())
    if (extent < 0)
      return true;
  return false;
}

// The unit's checks in its order.
std::optional<std::string> checkBinaryShapes(const Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  // Rank 0 has no position to compute; it takes the rank message.
  for (const Tensor *tensor : {&fout, &lhs, &rhs})
    if (isValid(*tensor) && tensor->rank != 4)
      return "fout ,lhs and rhs should have same rank";
  // The rank loop above skips invalid tensors, so they are refused here. Past this point all three
  // have rank 4, and shape[0] to shape[3] may be read.
  if (!isValid(fout) || !isValid(lhs) || !isValid(rhs))
    return "fout ,lhs and rhs must be valid";
  for (long d = 0; d < 3; ++d) {
    long reference = fout.shape[d];
    // When fout's extent is -1, lhs becomes the reference for rhs. When it is known, an unknown
    // lhs or rhs extent counts as a mismatch. The cases that pass with -1 are refused later by
    // checkBinaryOperands.
    if (reference != -1) {
      if (lhs.shape[d] != reference || rhs.shape[d] != reference)
        return "n,h,w of fin and fout must be identical";
    } else if ((reference = lhs.shape[d]) != -1 && rhs.shape[d] != reference) {
      return "n,h,w of fin and fout must be identical";
    }
  }
  if (lhs.type != ElementType::si8 || rhs.type != ElementType::si8)
    return "type of lhs and rhs must are all si8";
  return std::nullopt;
}

// What the unit leaves unchecked and its loop relies on: an rhs row as long
// as lhs's, a psum of four dimensions with a value at every position, a
// fout channel to write, known extents and every element inside its
// storage.
std::optional<std::string> checkBinaryOperands(const Tensor &fout, const Tensor &psum, const Tensor &lhs,
                                               const Tensor &rhs) {
  const bool hasPsum = isValid(psum);
  // Comes first because the comparisons and element counts below make sense only on known extents.
  if (hasUnknownExtent(fout) || hasUnknownExtent(lhs) || hasUnknownExtent(rhs) ||
      (hasPsum && hasUnknownExtent(psum)))
    return "fout, psum, lhs and rhs must have known dimensions";
  if (rhs.shape[3] < lhs.shape[3])
    return "rhs must have at least as many channels as lhs";
  // The rank is tested first, so the short circuit keeps a psum of lower rank from having missing
  // extents read. One channel is enough, since the loop loads only the first.
  if (hasPsum && (psum.rank != 4 || psum.shape[0] != lhs.shape[0] || psum.shape[1] != lhs.shape[1] ||
                  psum.shape[2] != lhs.shape[2] || psum.shape[3] < 1))
    return "psum must hold a value at every position of lhs";
  if (fout.shape[3] < 1)
    return "last dimension of fout must not be empty";
  for (const Tensor *tensor : {&fout, &lhs, &rhs})
    if (!checkedElementCount(*tensor))
      return "fout, lhs and rhs have too many elements";
  if (hasPsum && !checkedElementCount(psum))
    return "psum has too many elements";
  // With no position to visit the loop touches no memory, so empty tensors without storage are
  // accepted. Only n, h and w count here: zero channels still leave a result to write at each
  // position.
  if (checkedElementCount(lhs.getShape().take_front(3)).value_or(0) == 0)
    return std::nullopt;
  if (!viewFitsStorage(fout))
    return "fout must hold data";
  if (hasPsum && !viewFitsStorage(psum))
    return "psum must hold data";
  if (!viewFitsStorage(lhs) || !viewFitsStorage(rhs))
    return "lhs and rhs must hold data";
  return std::nullopt;
}

} // namespace

} // namespace vae

namespace {

// The sum over inputs apart from fout: each position reads its whole row of
// lhs and rhs channels, which an output over their bytes would change under the
// positions after it.
LogicalResult vaeBinaryReduceAccApart(Tensor &fout, const Tensor &psum, const Tensor &lhs, const Tensor &rhs,
                                      BinaryReduceAccFunc func, RoundMode roundMode, bool saturate,
                                      unsigned int shift) {
  // Has to run before checkBinaryOperands, which indexes four extents without testing the ranks of
  // fout, lhs and rhs.
  if (std::optional<std::string> refusal = vae::checkBinaryShapes(fout, lhs, rhs))
    return LogicalResult::failure(std::move(*refusal));
  const vae::BinaryReduceRow *row = nullptr;
  // Each output type has one row, so going on after a match changes nothing.
  for (const vae::BinaryReduceRow &candidate : vae::binaryReduceRows)
    if (candidate.out == fout.type)
      row = &candidate;
  if (row == nullptr)
    return LogicalResult::failure(vae::unknownType(fout.type));
  const bool hasPsum = psum.type != ElementType::invalid;
  // The loop loads psum as 32-bit integers, so any other type present is refused.
  if (hasPsum && psum.type != ElementType::si32)
    return LogicalResult::failure(vae::unknownType(psum.type));
  if (std::optional<std::string> refusal = vae::checkBinaryOperands(fout, psum, lhs, rhs))
    return LogicalResult::failure(std::move(*refusal));

  // One copy decides both which loop runs and what it compares against, so the two cannot
  // disagree. It must outlive the call, as the arguments only refer to it.
  const std::vector<long> tracePoint = vae::copyTracePoint();
  // The bools index as 0 and 1: a psum without a trace point picks loops[1][0]. The temporary
  // argument struct lives until the call returns.
  row->loops[hasPsum][!tracePoint.empty()](
      vae::BinaryReduceArgs{fout, psum, lhs, rhs, func, roundMode, saturate, shift, tracePoint});
  return LogicalResult::success();
}

} // namespace

LogicalResult VaeBinaryReduceAcc(Tensor &fout, const Tensor &psum, const Tensor &lhs, const Tensor &rhs,
                                 BinaryReduceAccFunc func, RoundMode roundMode, bool saturate, unsigned int shift) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, lhs}, {2, rhs}}); refused.failed())
    return refused;
  // Uses the elements reading, not the elementsInPlace one of EltBinaryFp, because a result here
  // depends on a whole row and not on one element.
  return callBesideOutputs<InputReading::elements>(&vaeBinaryReduceAccApart, fout, psum, lhs, rhs, func, roundMode,
                                                   saturate, shift);
}

} // namespace kxtl::m30::intrinsic
