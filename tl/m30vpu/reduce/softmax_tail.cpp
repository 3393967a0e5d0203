// SoftmaxTail: si16 rows in units of 1e-4 dequantized to f16, summed in
// f32, divided through the unit's f16 reciprocal of the sum and quantized
// back toward zero; directly along the last axis or over axes 1 and 3 of a
// rank-5 tensor merged into one row.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "../eltwise/eltwise_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30vpu/exact_math.h"
#include "kxtl/m30vpu/normalization.h"
#include "common/binary_checks.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/trace.h"
#include "reduce_common.h"

namespace kxtl::m30vpu {

namespace {

using namespace detail;
using ET = ElementType;

constexpr std::uint16_t kDequantizeScale = 0x068E; // the f16 nearest 1e-4
constexpr std::uint16_t kQuantizeScale = 0x70E2;   // 10000
constexpr auto kEven = FloatRoundMode::EVEN;

float halfValue(std::uint32_t bits) { return static_cast<float>(half::fromBits(static_cast<std::uint16_t>(bits))); }

// An input element in f16, times the dequantization scale.
std::uint16_t dequantized(short value) {
  std::uint32_t h = 0;
  softIntToFloat(kIntCodeSI16, static_cast<std::uint16_t>(value), kFloatCodeF16, kEven, &h);
  return softFloatMulF16(static_cast<std::uint16_t>(h), kDequantizeScale, kEven, true);
}

template <bool Traced> void tailRows(Tensor &fout, const Tensor &fin, const std::vector<long> &tracePoint) {
  const RowWalk rows(fout);
  const long zero = 0;
  for (std::int64_t k = 0; k < rows.count(); ++k) {
    const ude::ArrayRef<long> c = rows.coordinate(k);
    Tensor foutView = fout.getSubTensor(c);
    Tensor foutRow = toContiguous(foutView);
    const auto out = foutRow.getMutableData<short>();
    const Tensor finRow = toContiguous(fin.getSubTensor(c));
    const short *in = finRow.getData<short>().data();
    const std::size_t n = out.size();
    const bool tracedSum = Traced && matchesTracePoint(tracePoint, c, zero);

    std::uint32_t sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      std::uint32_t widened = 0;
      const std::uint16_t d = dequantized(in[j]);
      softFloatConvert(kFloatCodeF16, d, kFloatCodeF32, kEven, &widened, false);
      const std::uint32_t before = sum;
      sum = softFloatAddF32(sum, widened, kEven, false);
      if (tracedSum)
        spdlog::info("reduceSum: fout{} += fin{} // {} += {} -> {}", formatCoord(c, zero),
                     formatCoord(c, static_cast<long>(j)), asFloat(canonical(before)), halfValue(d),
                     asFloat(canonical(sum)));
    }
    std::uint32_t s = 0;
    softFloatConvert(kFloatCodeF32, sum, kFloatCodeF16, kEven, &s, false);

    for (std::size_t j = 0; j < n; ++j) {
      const std::uint16_t d = dequantized(in[j]);
      const auto r = static_cast<std::uint16_t>(reciprocalF16(s));
      const std::uint16_t p = softFloatMulF16(d, r, kEven, true);
      const std::uint16_t q = softFloatMulF16(p, kQuantizeScale, kEven, true);
      std::uint32_t stored = 0;
      softFloatToInt(kFloatCodeF16, q, kIntCodeSI16, FloatRoundMode::ZERO, &stored, true);
      out[j] = static_cast<short>(static_cast<std::uint16_t>(stored));
      if (Traced && matchesTracePoint(tracePoint, c, static_cast<long>(j))) {
        const std::string at = formatCoord(c, static_cast<long>(j));
        spdlog::info("fout{} = fin{} / {} // {} dequantize to {} / {} -> {}, quantize to {}", at, at, halfValue(s),
                     in[j], halfValue(d), halfValue(s), halfValue(p), out[j]);
      }
    }
    fillIfNotSameView(foutView, foutRow);
  }
}

void runTail(Tensor &fout, const Tensor &fin) {
  const std::vector<long> tracePoint = copyTracePoint();
  tracePoint.empty() ? tailRows<false>(fout, fin, tracePoint) : tailRows<true>(fout, fin, tracePoint);
}

bool isMergedForm(const std::vector<long> &dims) { return dims.size() == 2 && dims[0] == 1 && dims[1] == 3; }

} // namespace

namespace {

// The kernel's checks, in order; the data's when asked.
LogicalResult checkTail(const Tensor &fout, const Tensor &fin, const std::vector<long> &dims,
                        native::OperandData data) {
  if (!getCommonShape(fout, fin))
    return failure("shape mismatch");
  const bool typed = fout.type != ET::invalid && fin.type != ET::invalid;
  if (typed && fout.type != fin.type)
    return failure("type mismatch");
  if (typed && fout.rank > 0 && fin.rank > 0 && fout.rank != fin.rank)
    return failure("fout and lhs should have same rank.");
  // Entries are taken as written: [-1] names no axis here.
  const bool direct = dims.size() == 1 && dims[0] == fout.rank - 1;
  // The merged form's permutations are of five axes.
  const bool merged = isMergedForm(dims) && fout.rank == 5;
  if (!direct && !merged)
    return failure("invalid dims");
  if (fout.type != ET::si16)
    return unknownElementType(fout.type);
  if (fin.type != ET::si16)
    return unknownElementType(fin.type);
  // Shapes are equal from here on, so rows are read where they are written.
  if (fin.getShape().vec() != fout.getShape().vec())
    return failure("shape mismatch");
  if (data == native::OperandData::unchecked)
    return LogicalResult::success();
  if (lacksData(fin))
    return failure("fin has no data");
  if (lacksData(fout))
    return failure("fout has no data");
  return LogicalResult::success();
}

} // namespace

LogicalResult SoftmaxTailConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  Tensor sized = fout;
  if (LogicalResult refused = configureEltwise("SoftmaxTail", sized, ude::ArrayRef<Tensor>(fin)); refused.failed())
    return refused;
  // The kernel's checks on the output so sized, extents not known yet at
  // their bounds.
  if (LogicalResult refused = checkTail(roomView(sized), roomView(fin), dims, native::OperandData::unchecked);
      refused.failed())
    return failure(fmt::format("SoftmaxTail config error: {}", refused.message));
  native::setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult softmaxTailApart(Tensor &, const Tensor &, const std::vector<long> &);

LogicalResult SoftmaxTail(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  return callBesideOutputs<InputReading::elements>(&softmaxTailApart, fout, fin, dims);
}

static LogicalResult softmaxTailApart(Tensor &fout, const Tensor &fin, const std::vector<long> &dims) {
  if (LogicalResult refused = checkTail(fout, fin, dims, native::OperandData::checked); refused.failed())
    return refused;
  const bool direct = dims.size() == 1 && dims[0] == fout.rank - 1;

  if (direct) {
    runTail(fout, fin);
    return LogicalResult::success();
  }
  const long order[] = {0, 2, 4, 1, 3};
  const long inverse[] = {0, 3, 1, 4, 2};
  const Tensor finP = toContiguous(fin).permute(order);
  const Tensor foutP = toContiguous(fout).permute(order);
  const std::vector<long> permutedShape = foutP.getShape().vec();
  const Tensor finF = flattenDims(finP, 3, -1);
  Tensor foutF = flattenDims(foutP, 3, -1);
  runTail(foutF, finF);
  fillIfNotSameView(fout, reshape(foutF, permutedShape).permute(inverse));
  return LogicalResult::success();
}

} // namespace kxtl::m30vpu
