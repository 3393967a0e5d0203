// The tensor engine's whole convolution with fp24 post-processing:
// multiply-accumulate into si32 partial sums, fp24 post-processing and,
// with a table, the fp24 lookup table. The operand rules are the stages'.
#include <cstring>

#include "fpp_post_process.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30/tae.h"
#include "kxtl/operand_separation.h"
#include "tae_common.h"

namespace kxtl::m30::intrinsic {

namespace {

// The table blob: 64 table words, then 8 range words.
constexpr std::int64_t fp24LutBlobBytes = 288;
constexpr std::size_t fp24LutWords = 64;
constexpr std::size_t fp24LutRangeWords = 8;
constexpr std::int64_t fp24LutRangesOffset = 256;

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult taeConvMacFPPApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                        const Tensor &, long, const std::vector<long> &, const std::vector<long> &,
                                        const std::vector<long> &, long, bool, bool, bool);

LogicalResult TaeConvMacFPP(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &quantInfo,
                            const Tensor &sumin, const Tensor &lutTensor, long padValue, const std::vector<long> &pad,
                            const std::vector<long> &stride, const std::vector<long> &dilation, long groups,
                            bool directPsumEn, bool roundEn, bool reluEn) {
  return callBesideOutputs<InputReading::elements>(&taeConvMacFPPApart, fout, fin, weight, quantInfo, sumin, lutTensor,
                                                   padValue, pad, stride, dilation, groups, directPsumEn, roundEn,
                                                   reluEn);
}

static LogicalResult taeConvMacFPPApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &quantInfo,
                                        const Tensor &sumin, const Tensor &lutTensor, long padValue,
                                        const std::vector<long> &pad, const std::vector<long> &stride,
                                        const std::vector<long> &dilation, long groups, bool directPsumEn, bool roundEn,
                                        bool reluEn) {
  (void)roundEn; // the fp24 path never reads it
  // One trace point for the multiply-accumulate and the post-processing.
  const std::vector<long> tracePoint = tae::copyTracePoint();
  Tensor psum;
  if (LogicalResult mac =
          tae::macStage(psum, fout, fin, weight, padValue, pad, stride, dilation, groups, tracePoint);
      mac.failed())
    return mac;
  if (!lutTensor.hasData())
    return tae::convFPPWithTracePoint(fout, psum, sumin, quantInfo, directPsumEn, reluEn, tracePoint);

  Tensor fppOut = allocateContiguousTensor(fout.getShape(), ElementType::f32);
  if (LogicalResult pp = tae::convFPPWithTracePoint(fppOut, psum, sumin, quantInfo, directPsumEn, reluEn, tracePoint);
      pp.failed())
    return pp;
  // The blob is read as bytes: a table of wider elements or fewer than 288
  // bytes holds no table.
  unsigned char blob[fp24LutBlobBytes];
  if (LogicalResult read = tae::copyTableBlob(lutTensor, fp24LutBlobBytes,
                                              "lut tensor must hold a table of at least 288 one-byte elements", blob);
      read.failed())
    return read;
  int table[fp24LutWords];
  int ranges[fp24LutRangeWords];
  std::memcpy(table, blob, sizeof(table));
  std::memcpy(ranges, blob + fp24LutRangesOffset, sizeof(ranges));
  return TaeFP24Lut(fout, fppOut, table, ranges, reluEn);
}

} // namespace kxtl::m30::intrinsic
