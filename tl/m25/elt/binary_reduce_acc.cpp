// The binary reduce-accumulate: products or absolute differences of two si8
// channel vectors into a wrapping si32 sum.
#include <cstdint>
#include <cstdlib>

#include "elt_common.h"
#include "kxtl/m25/elt.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m25::intrinsic {

namespace {

// Folds the channels of two si8 tensors into one si32 sum per n,h,w position, adding either
// products or absolute differences. EltBinaryReduceAcc refuses impossible ranks and passes the
// operands through callBesideOutputs to eltBinaryReduceAccApart, which checks types and shapes.
// That function then hands dispatchReduce a frame with the output settings and a BinaryAccumulate,
// whose run extends a given sum by one position's channels.
struct BinaryAccumulate {
  // Held by reference, so both tensors must outlive the object; it is a temporary used within the
  // dispatchReduce call.
  const Tensor &lhs;
  const Tensor &rhs;
  bool absDiff;

  template <bool Traced> std::int32_t run(const std::vector<long> &position, std::int32_t sum, bool matches) const {
    // The copies named here must live through the loop, since a and b point into them; contiguous
    // rows let those pointers step by one channel.
    const Tensor lhsRow = toContiguous(lhs.getSubTensor(position));
    const Tensor rhsRow = toContiguous(rhs.getSubTensor(position));
    const std::int8_t *a = lhsRow.getData<std::int8_t>().data();
    const std::int8_t *b = rhsRow.getData<std::int8_t>().data();
    const long channels = lhs.shape[3];
    for (long c = 0; c < channels; ++c) {
      const std::int32_t old = sum;
      // Both bytes are promoted to int first, so nothing overflows: -128 and 127 differ by 255,
      // and -128 * -128 is 16384.
      const std::int32_t term = absDiff ? std::abs(a[c] - b[c]) : a[c] * b[c];
      sum = detail::wrapAdd(old, term);
      if constexpr (Traced) {
        // Skips only the log line; the sum is already updated, so tracing cannot change the
        // result.
        if (!matches)
          continue;
        const std::vector<long> channel{c};
        if (absDiff)
          spdlog::info("psum32 += abs(lhs{0} - rhs{0}) // {1} += abs({2} - {3}) -> {4}", formatCoord(position, channel),
                       old, a[c], b[c], sum);
        else
          spdlog::info("psum32 += lhs{0} * rhs{0} // {1} += {2} * {3} -> {4}", formatCoord(position, channel), old,
                       a[c], b[c], sum);
      }
    }
    return sum;
  }
};

} // namespace

namespace {

// The sum over inputs apart from fout: each position reads its whole row of
// lhs and rhs channels, which an output over their bytes would change under the
// positions after it.
LogicalResult eltBinaryReduceAccApart(Tensor &fout, const Tensor &psum, const Tensor &lhs, const Tensor &rhs,
                                      BinaryReduceAccFunc func, RoundMode roundMode, bool clamp, unsigned int shift) {
  // psum is left out because it may be invalid, meaning there is none. A wrong rank on a valid
  // operand is reported before an invalid operand is.
  const Tensor *operands[] = {&fout, &lhs, &rhs};
  // A rank-0 tensor has no position to address: it fails like any other rank.
  for (const Tensor *operand : operands)
    if (operand->type != ElementType::invalid && operand->rank != 4)
      return LogicalResult::failure("fout ,lhs and rhs should have same rank");
  for (const Tensor *operand : operands)
    if (operand->type == ElementType::invalid)
      return LogicalResult::failure("fout ,lhs and rhs must be valid");
  for (int axis = 0; axis < 3; ++axis)
    if (lhs.shape[axis] != fout.shape[axis] || rhs.shape[axis] != fout.shape[axis])
      return LogicalResult::failure("n,h,w of fin and fout must be identical");
  if (lhs.type != ElementType::si8 || rhs.type != ElementType::si8)
    return LogicalResult::failure("type of lhs and rhs must are all si8");
  if (!elt::isReduceOutputType(fout.type))
    return LogicalResult::failure(elt::unknownType(fout.type));
  if (psum.type != ElementType::si32 && psum.type != ElementType::invalid)
    return LogicalResult::failure(elt::unknownType(psum.type));
  // run takes its channel count from lhs alone, so a shorter rhs would be read past its row.
  if (rhs.shape[3] != lhs.shape[3])
    return LogicalResult::failure("lhs and rhs must have the same channels");
  const Tensor inputs[] = {lhs, rhs};
  if (std::string refusal = elt::checkReduceOperands(fout, psum, inputs); !refusal.empty())
    return LogicalResult::failure(std::move(refusal));

  const std::vector<long> tracePoint = detail::copyTracePoint();
  // Only the first three extents go in, as the channel axis is consumed inside run.
  const elt::ReduceFrame frame{fout, psum, lhs.getShape().take_front(3), roundMode, clamp, shift, tracePoint};
  elt::dispatchReduce(frame, psum.type == ElementType::si32,
                      BinaryAccumulate{lhs, rhs, func != BinaryReduceAccFunc::MUL_ACC}, "psum32");
  return LogicalResult::success();
}

} // namespace

LogicalResult EltBinaryReduceAcc(Tensor &fout, const Tensor &psum, const Tensor &lhs, const Tensor &rhs,
                                 BinaryReduceAccFunc func, RoundMode roundMode, bool clamp, unsigned int shift) {
  // Comes first so that a rank refused here never reaches callBesideOutputs.
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, lhs}, {2, rhs}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&eltBinaryReduceAccApart, fout, psum, lhs, rhs, func, roundMode,
                                                   clamp, shift);
}

} // namespace kxtl::m25::intrinsic
