// The tensor engine's whole integer convolution: multiply-accumulate into
// si32 partial sums, post-processing and, with a table, the older unit's
// lookup table. The operand rules are the stages' own.
#include <cstring>

#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/m30/tae.h"
#include "kxtl/operand_separation.h"
#include "post_process.h"
#include "tae_common.h"

namespace kxtl::m30::intrinsic {

namespace {

// The table blob: 64 si16 entries, then 8 si64 range words.
constexpr std::int64_t lutBlobBytes = 192;
constexpr std::size_t lutEntries = 64;
constexpr std::size_t lutRangeWords = 8;
constexpr std::int64_t lutRangesOffset = 128;

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult taeConvMacPPApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                       const Tensor &, long, const std::vector<long> &, const std::vector<long> &,
                                       const std::vector<long> &, long, bool, bool, bool);

LogicalResult TaeConvMacPP(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &quantInfo,
                           const Tensor &sumin, const Tensor &lutTensor, long padValue, const std::vector<long> &pad,
                           const std::vector<long> &stride, const std::vector<long> &dilation, long groups,
                           bool rescaleEn, bool roundEn, bool reluEn) {
  return callBesideOutputs<InputReading::elements>(&taeConvMacPPApart, fout, fin, weight, quantInfo, sumin, lutTensor,
                                                   padValue, pad, stride, dilation, groups, rescaleEn, roundEn, reluEn);
}

static LogicalResult taeConvMacPPApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &quantInfo,
                                       const Tensor &sumin, const Tensor &lutTensor, long padValue,
                                       const std::vector<long> &pad, const std::vector<long> &stride,
                                       const std::vector<long> &dilation, long groups, bool rescaleEn, bool roundEn,
                                       bool reluEn) {
  // One trace point for the multiply-accumulate and the post-processing.
  const std::vector<long> tracePoint = tae::copyTracePoint();
  Tensor psum;
  if (LogicalResult mac =
          tae::macStage(psum, fout, fin, weight, padValue, pad, stride, dilation, groups, tracePoint);
      mac.failed())
    return mac;
  if (!lutTensor.hasData())
    return tae::convPPWithTracePoint(fout, psum, sumin, quantInfo, rescaleEn, roundEn, reluEn, tracePoint);

  Tensor ppOut = allocateContiguousTensor(fout.getShape(), ElementType::si16);
  if (LogicalResult pp = tae::convPPWithTracePoint(ppOut, psum, sumin, quantInfo, rescaleEn, roundEn, reluEn,
                                                   tracePoint);
      pp.failed())
    return pp;
  // The blob is read as bytes: a table of wider elements or fewer than 192
  // bytes holds no table.
  unsigned char blob[lutBlobBytes];
  if (LogicalResult read = tae::copyTableBlob(lutTensor, lutBlobBytes,
                                              "lut tensor must hold a table of at least 192 one-byte elements", blob);
      read.failed())
    return read;
  short table[lutEntries];
  long ranges[lutRangeWords];
  std::memcpy(table, blob, sizeof(table));
  std::memcpy(ranges, blob + lutRangesOffset, sizeof(ranges));
  return m25::intrinsic::ConvLut(fout, ppOut, table, ranges);
}

} // namespace kxtl::m30::intrinsic
