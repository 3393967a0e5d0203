// The whole convolution unit: multiply-accumulate, post-processing and,
// with a table, the lookup-table stage. Every check is a stage's own.
#include <cstring>

#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/operand_separation.h"
#include "unit_common.h"

namespace kxtl::m25::intrinsic {

namespace {
constexpr long rangeWordsOffset = 512;
constexpr long rangeWordCount = 8;
constexpr long halfTableBytes = 64;
} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult convMacPPApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                    const Tensor &, long, const std::vector<long> &, const std::vector<long> &,
                                    const std::vector<long> &, long, long, bool, bool, bool);

LogicalResult ConvMacPP(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &quantInfo,
                        const Tensor &sumin, const Tensor &lut, long padValue, const std::vector<long> &pad,
                        const std::vector<long> &stride, const std::vector<long> &dilation, long groups,
                        long negTableOffset, bool enableScale, bool enableRounding, bool enableRelu) {
  return callBesideOutputs<InputReading::elements>(&convMacPPApart, fout, fin, weight, quantInfo, sumin, lut, padValue,
                                                   pad, stride, dilation, groups, negTableOffset, enableScale,
                                                   enableRounding, enableRelu);
}

static LogicalResult convMacPPApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &quantInfo,
                                    const Tensor &sumin, const Tensor &lut, long padValue, const std::vector<long> &pad,
                                    const std::vector<long> &stride, const std::vector<long> &dilation, long groups,
                                    long negTableOffset, bool enableScale, bool enableRounding, bool enableRelu) {
  const ude::ArrayRef<long> shape = fout.getShape();
  // The stages' tensors take fout's shape: only a fout that holds its bytes
  // bounds them.
  if (!detail::isAddressable(fout))
    return LogicalResult::failure("fout, psum, sumin and quantInfo must hold data");
  Tensor psum = allocateContiguousTensor(shape, ElementType::si32);
  if (LogicalResult mac = ConvMac(psum, fin, weight, pad, padValue, stride, dilation, groups); mac.failed())
    return mac;
  if (!lut.hasData())
    return ConvPP(fout, psum, sumin, quantInfo, enableScale, enableRounding, enableRelu);

  Tensor stageTwo = allocateContiguousTensor(shape, ElementType::si16);
  if (LogicalResult pp = ConvPP(stageTwo, psum, sumin, quantInfo, enableScale, enableRounding, enableRelu);
      pp.failed())
    return pp;
  const Tensor packed = toContiguous(lut, 0);
  // The packed table's three regions must lie inside it.
  // A table beyond 64 bits of bytes holds no region a host could address.
  const std::int64_t bytes =
      checkedMultiply(checkedElementCount(packed).value_or(0), packed.getElementByteWidth()).value_or(0);
  // Compared without a sum: a host's offset may be INT64_MAX.
  if (negTableOffset < 0 || bytes < halfTableBytes || negTableOffset > bytes - halfTableBytes ||
      rangeWordsOffset + rangeWordCount * 8 > bytes || packed.storage->data == nullptr)
    return LogicalResult::failure("lut must hold 576 bytes and the negative half table inside it");
  const char *raw = detail::firstByte(packed);
  short table[64];
  std::memcpy(table, raw, halfTableBytes);
  std::memcpy(table + 32, raw + negTableOffset, halfTableBytes);
  long ranges[rangeWordCount];
  std::memcpy(ranges, raw + rangeWordsOffset, sizeof(ranges));
  return ConvLut(fout, stageTwo, table, ranges);
}

} // namespace kxtl::m25::intrinsic
