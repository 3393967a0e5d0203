// Post-processing of the tensor engine in its 24-bit float format: checks,
// working views and the dispatch to the thirty (fout, sumin) loops.
#include "fpp_post_process.h"

#include <string>

#include "fpp_loops.h"
#include "kxtl/element_count.h"
#include "kxtl/m30/tae.h"
#include "kxtl/shape_helpers.h"
#include "tae_common.h"

namespace kxtl::m30::tae {

namespace {

// fout's type first, then the sumin's; the failure names the type outside
// the table.
LogicalResult findFppInstance(ElementType fout, ElementType sumin, const fpp::FppInstance *&found) {
  bool foutKnown = false;
  for (ude::ArrayRef<fpp::FppInstance> table : {fpp::integerInstances(), fpp::floatInstances()})
    for (const fpp::FppInstance &instance : table) {
      if (instance.fout != fout)
        continue;
      foutKnown = true;
      if (instance.sumin == sumin) {
        found = &instance;
        return LogicalResult::success();
      }
    }
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(foutKnown ? sumin : fout));
}

} // namespace

LogicalResult convFPPWithTracePoint(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                    bool directPsumEn, bool reluEn, ude::ArrayRef<long> tracePoint) {
  using m25::detail::isOrUnset;
  if (!isOrUnset(psum.type, ElementType::si32))
    return LogicalResult::failure("psum must be si32");
  if (!getCommonShape(fout, psum))
    return LogicalResult::failure("shape of psum and fout must be identical");
  if (!isOrUnset(quantInfo.type, ElementType::f32))
    return LogicalResult::failure("decoded quantInfo must be f32");
  if (quantInfo.rank != 2 && quantInfo.rank != 3)
    return LogicalResult::failure("quantInfo rank must be either 2 or 3");
  if (quantInfo.type != ElementType::invalid && quantInfo.shape[quantInfo.rank - 1] != 3)
    return LogicalResult::failure("decoded quantInfo axis -1 be 3");
  if (axisFromEnd(quantInfo, -2) != axisFromEnd(psum, -1))
    return LogicalResult::failure("quantInfo axis -2 must be identical to psum axis -1");
  if (directPsumEn && !isOrUnset(fout.type, ElementType::si32))
    return LogicalResult::failure("fout must be si32 if DirectPsumEn is true");
  const fpp::FppInstance *instance = nullptr;
  if (LogicalResult known = findFppInstance(fout.type, sumin.type, instance); known.failed())
    return known;
  if (LogicalResult operands =
          checkLoopOperands(fout, psum, sumin, quantInfo, ElementType::f32, "decoded quantInfo must be f32");
      operands.failed())
    return operands;
  if (checkedElementCount(fout) == 0)
    return LogicalResult::success();

  const LoopViews views = prepareLoopViews(fout, psum, sumin, quantInfo);
  (tracePoint.empty() ? instance->plain : instance->traced)(views, fpp::FppFlags{directPsumEn, reluEn}, tracePoint);
  fillIfNotSameView(fout, views.fout);
  return LogicalResult::success();
}

} // namespace kxtl::m30::tae

namespace kxtl::m30::intrinsic {

// roundEn is the engine's flag, which its fp24 path never reads.
LogicalResult TaeConvFPP(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                         bool directPsumEn, bool /*roundEn*/, bool reluEn) {
  const std::vector<long> tracePoint = tae::copyTracePoint();
  return tae::convFPPWithTracePoint(fout, psum, sumin, quantInfo, directPsumEn, reluEn, tracePoint);
}

} // namespace kxtl::m30::intrinsic
