// The channel sum: si8 or si16 channels into a wrapping si32 sum.
#include <cstdint>

#include "elt_common.h"
#include "kxtl/m25/elt.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m25::intrinsic {

namespace {

template <typename In> struct SumAccumulate {
  const Tensor &fin;

  template <bool Traced> std::int32_t run(const std::vector<long> &position, std::int32_t sum, bool matches) const {
    const Tensor row = toContiguous(fin.getSubTensor(position));
    const In *values = row.getData<In>().data();
    const long channels = fin.shape[3];
    for (long c = 0; c < channels; ++c) {
      const std::int32_t old = sum;
      sum = detail::wrapAdd(old, values[c]);
      if (Traced && matches)
        spdlog::info("psum32 += fin{} // {} += {} -> {}", formatCoord(position, std::vector<long>{c}), old,
                     static_cast<std::int32_t>(values[c]), sum);
    }
    return sum;
  }
};

// Whether a valid tensor of a rank the unit cannot address is given; rank 0
// has no position either.
bool hasWrongRank(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank != 4; }

} // namespace

namespace {

// The sum over inputs apart from fout: each position reads its whole row of
// channels, which an output over their bytes would change under the
// positions after it.
LogicalResult eltReduceSumApart(Tensor &fout, const Tensor &psum, const Tensor &fin, RoundMode roundMode, bool clamp,
                                unsigned int shift) {
  if (hasWrongRank(fout) || hasWrongRank(fin))
    return LogicalResult::failure("fout and lhs should have same rank.");
  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return LogicalResult::failure("fout and fin must be valid.");
  const bool psumGiven = psum.type != ElementType::invalid && psum.rank > 0;
  for (long axis = 0; axis < fout.rank - 1; ++axis) {
    // An unknown extent of -1 takes the first known one as its reference.
    long reference = fout.shape[axis];
    for (const Tensor *visited : {psumGiven ? &psum : nullptr, &fin}) {
      if (visited == nullptr)
        continue;
      const long extent = axis < visited->rank ? visited->shape[axis] : 0;
      if (reference == -1)
        reference = extent;
      else if (extent != reference)
        return LogicalResult::failure("n,h,w of fin and fout must be identical");
    }
  }
  if (psum.type != ElementType::si32 && psum.type != ElementType::invalid)
    return LogicalResult::failure(elt::unknownType(psum.type));
  if (!elt::isReduceOutputType(fout.type))
    return LogicalResult::failure(elt::unknownType(fout.type));
  if (fin.type != ElementType::si8 && fin.type != ElementType::si16)
    return LogicalResult::failure(elt::unknownType(fin.type));
  const Tensor inputs[] = {fin};
  if (std::string refusal = elt::checkReduceOperands(fout, psum, inputs); !refusal.empty())
    return LogicalResult::failure(std::move(refusal));

  const std::vector<long> tracePoint = detail::copyTracePoint();
  const elt::ReduceFrame frame{fout, psum, fin.getShape().take_front(3), roundMode, clamp, shift, tracePoint};
  const bool hasPsum = psum.type == ElementType::si32;
  if (fin.type == ElementType::si8)
    elt::dispatchReduce(frame, hasPsum, SumAccumulate<std::int8_t>{fin}, "psum");
  else
    elt::dispatchReduce(frame, hasPsum, SumAccumulate<std::int16_t>{fin}, "psum");
  return LogicalResult::success();
}

} // namespace

LogicalResult EltReduceSum(Tensor &fout, const Tensor &psum, const Tensor &fin, RoundMode roundMode, bool clamp,
                           unsigned int shift) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&eltReduceSumApart, fout, psum, fin, roundMode, clamp, shift);
}

} // namespace kxtl::m25::intrinsic
