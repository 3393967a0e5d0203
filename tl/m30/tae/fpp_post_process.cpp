// Post-processing of the tensor engine in its 24-bit float format: checks,
// working views and the dispatch to the thirty (fout, sumin) loops.
#include "fpp_post_process.h"

#include "fpp_loops.h"
#include "kxtl/element_count.h"
#include "kxtl/m30/tae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "tae_common.h"

namespace kxtl::m30::tae {


LogicalResult convFPPWithTracePoint(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                    bool directPsumEn, bool reluEn, ude::ArrayRef<long> tracePoint) {
  if (LogicalResult head = checkPostProcessHead(fout, psum, quantInfo, ElementType::f32,
                                                "decoded quantInfo must be f32", 3, "decoded quantInfo axis -1 be 3");
      head.failed())
    return head;
  if (directPsumEn && !m25::detail::isOrUnset(fout.type, ElementType::si32))
    return LogicalResult::failure("fout must be si32 if DirectPsumEn is true");
  const fpp::FppInstance *instance = nullptr;
  if (LogicalResult known =
          findPairInstance({fpp::integerInstances(), fpp::floatInstances()}, fout.type, sumin.type, instance);
      known.failed())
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

// The kernel over inputs apart from its output: fout is written element by
// element while the records, sumin and psum are still read.
static LogicalResult taeConvFPPApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, bool, bool, bool);

LogicalResult TaeConvFPP(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                         bool directPsumEn, bool roundEn, bool reluEn) {
  return callBesideOutputs<InputReading::elements>(&taeConvFPPApart, fout, psum, sumin, quantInfo, directPsumEn,
                                                   roundEn, reluEn);
}

// roundEn is the engine's flag, which its fp24 path never reads.
static LogicalResult taeConvFPPApart(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                     bool directPsumEn, bool /*roundEn*/, bool reluEn) {
  const std::vector<long> tracePoint = tae::copyTracePoint();
  return tae::convFPPWithTracePoint(fout, psum, sumin, quantInfo, directPsumEn, reluEn, tracePoint);
}

} // namespace kxtl::m30::intrinsic
