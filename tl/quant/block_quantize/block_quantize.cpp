// Block quantization: each innermost row of fin is one block with one
// symmetric scale, absMax * factor + eps, and its elements become si8.
#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/half.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "quant_kernel.h"

namespace kxtl::quant {

using native::OperandData;

namespace {

// The constants and the arithmetic of a block in the input's precision.
template <class T> struct BlockArithmetic;

// Single precision: every operation rounded in the caller's mode.
template <> struct BlockArithmetic<float> {
  static float lowest() { return std::bit_cast<float>(0xFF7FFFFFu); }
  static float factor() { return std::bit_cast<float>(0x3C010204u); } // 1 / 127
  static float eps() { return std::bit_cast<float>(0x00200000u); }    // 2^-128
  static float widen(float value) { return value; }
  static float abs(float value) { return std::fabs(value); }
  static float mul(float a, float b) { return a * b; }
  static float add(float a, float b) { return a + b; }
  static float div(float a, float b) { return a / b; }
  static float integral(float rounded) { return rounded; }
};

// Half precision, rounded to nearest even. Binary16 operands give exact
// products and sums in double, and a double quotient never lies close
// enough to a binary16 tie for its own rounding to move the result.
template <> struct BlockArithmetic<half> {
  static half lowest() { return half::fromBits(0xFBFF); }
  static half factor() { return half::fromBits(0x2008); } // 1 / 127
  static half eps() { return half::fromBits(0x0100); }    // 2^-16
  static float widen(half value) { return static_cast<float>(value); }
  static half abs(half value) { return half::fromBits(value.bits & 0x7FFF); }
  static half mul(half a, half b) { return half(static_cast<double>(a) * static_cast<double>(b)); }
  static half add(half a, half b) { return half(static_cast<double>(a) + static_cast<double>(b)); }
  static half div(half a, half b) { return half(static_cast<double>(a) / static_cast<double>(b)); }
  // Back to binary16 and out again: exact for the integral values it sees.
  static float integral(float rounded) { return static_cast<float>(half(rounded)); }
};

bool holdsElements(const Tensor &tensor) { return tensor.hasData() && tensor.storage->data != nullptr; }

// One block: its scale into *scale, its elements into out.
template <class T, bool Traced>
void quantizeBlock(const T *in, signed char *out, T *scale, long length, ude::ArrayRef<long> coord,
                   ude::ArrayRef<long> tracePoint) {
  using A = BlockArithmetic<T>;
  const long first = 0;
  const bool blockTraced = Traced && matchesTracePoint(tracePoint, coord, ude::ArrayRef<long>(first));
  const std::string blockText = blockTraced ? formatCoord(coord, ude::ArrayRef<long>(first)) : std::string();
  T absMax = A::lowest();
  for (long i = 0; i < length; ++i) {
    const T a = A::abs(in[i]);
    // A NaN element takes the place of absMax, and the next element its.
    if (!(A::widen(a) < A::widen(absMax)))
      absMax = a;
    if (blockTraced)
      spdlog::info("absMax[{}] = max(abs(fin[{}])) // {} -> {}", blockText, formatCoord(coord, ude::ArrayRef<long>(i)),
                   A::widen(in[i]), A::widen(absMax));
  }
  const T product = A::mul(absMax, A::factor());
  const T blockScale = A::add(product, A::eps());
  *scale = blockScale;
  if (blockTraced) {
    spdlog::info("scale[{}] = absMax * factor // {} * {} -> {}", blockText, A::widen(absMax), A::widen(A::factor()),
                 A::widen(product));
    spdlog::info("scale[{}] += eps // += {} -> {}", blockText, A::widen(A::eps()), A::widen(blockScale));
  }
  for (long i = 0; i < length; ++i) {
    const T quotient = A::div(in[i], blockScale);
    const bool traced = Traced && matchesTracePoint(tracePoint, coord, ude::ArrayRef<long>(i));
    std::string text;
    if (traced) {
      text = formatCoord(coord, ude::ArrayRef<long>(i));
      spdlog::info("res = fin[{}] * scale // {} / {} -> {}", text, A::widen(in[i]), A::widen(blockScale),
                   A::widen(quotient));
    }
    // Ties to even whatever mode the caller runs in; the mode is restored
    // after every element.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const float rounded = A::integral(std::nearbyint(A::widen(quotient)));
    float clamped = rounded;
    signed char value = 0;
    if (rounded < -128.0f) {
      clamped = -128.0f;
      value = -128;
    } else if (rounded > 127.0f) {
      clamped = 127.0f;
      value = 127;
    } else if (!std::isnan(rounded)) {
      value = static_cast<signed char>(rounded);
    }
    if (traced)
      spdlog::info("res = clamp(res, -128, 127) // {}", clamped);
    out[i] = value;
    std::fesetround(saved);
    if (traced)
      spdlog::info("fout[{}] = res // {}", text, static_cast<int>(value));
  }
}

template <class T, bool Traced>
void quantizeBlocks(Tensor &out, Tensor &scales, const Tensor &in, ude::ArrayRef<long> tracePoint) {
  const long length = in.shape[in.rank - 1];
  // The rows follow the leading dimensions of scales.
  forEachRow(scales, [&](ude::ArrayRef<long> prefix) {
    // An empty block has no elements to address; only its scale is written.
    const T *inRow = length > 0 ? in.getSubTensor(prefix).getData<T>().data() : nullptr;
    signed char *outRow = length > 0 ? out.getSubTensor(prefix).getMutableData<signed char>().data() : nullptr;
    T *scale = scales.getSubTensor(prefix).getMutableData<T>().data();
    quantizeBlock<T, Traced>(inRow, outRow, scale, length, prefix, tracePoint);
  });
}

template <class T> void blockQuantizeLoop(Tensor &fout, Tensor &scales, const Tensor &fin) {
  const Tensor in = toContiguous(fin, -1);
  Tensor out = toContiguous(fout, -1);
  Tensor workScales = toContiguous(scales, -1);
  const std::vector<long> tracePoint = readTracePoint();
  if (tracePoint.empty())
    quantizeBlocks<T, false>(out, workScales, in, tracePoint);
  else
    quantizeBlocks<T, true>(out, workScales, in, tracePoint);
  fillIfNotSameView(fout, out);
  fillIfNotSameView(scales, workScales);
}

} // namespace

namespace {

// The kernel's checks, in order; the storage's when asked. A fin without
// rows passes before the scales' last extent is judged.
LogicalResult checkOperands(const Tensor &fout, const Tensor &scales, const Tensor &fin, long blockSize,
                            OperandData data) {
  if (fin.type != ElementType::f32 && fin.type != ElementType::f16)
    return LogicalResult::failure("fin must be f32 or f16");
  if (fout.type != ElementType::si8)
    return LogicalResult::failure("only valid for int8");
  // A scales tensor of no valid type could not hold the scales either.
  if (scales.type != fin.type)
    return LogicalResult::failure("scales dtype must be same as fin dtype");
  // A scalar beside ranked operands would have its rows taken from the wrong
  // shape.
  if (fin.rank == 0 || fout.rank != fin.rank || scales.rank != fin.rank)
    return LogicalResult::failure("rank must be identical and greater than 0");
  if (!getCommonShape(fout, fin))
    return LogicalResult::failure("fin and fout shape must be the same");
  const long rank = fin.rank;
  const long length = fin.shape[rank - 1];
  if (blockSize != length)
    return LogicalResult::failure("block size must equal to fin channel for now!");
  // The rows follow the leading dimensions of scales; they must be fin's.
  if (!std::equal(fin.shape, fin.shape + rank - 1, scales.shape))
    return LogicalResult::failure(fmt::format("scales leading dims must be those of fin, fin shape {}, scales shape {}",
                                              formatDims(fin.getShape()), formatDims(scales.getShape())));
  if (findNonPositiveDim(fin.shape, fin.shape + rank - 1) != fin.shape + rank - 1)
    return LogicalResult::success();
  if (scales.shape[rank - 1] < 1)
    return LogicalResult::failure("scales last dim must hold the scale of each block");
  if (data == OperandData::checked &&
      (!holdsElements(scales) || (length > 0 && (!holdsElements(fin) || !holdsElements(fout)))))
    return LogicalResult::failure("fin, fout and scales must have storage");
  return LogicalResult::success();
}

} // namespace

LogicalResult BlockQuantizeConfig(Tensor &fout, Tensor &scales, const Tensor &fin, long blockSize) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  Tensor quantized;
  Tensor sizedScales;
  quantized.rank = fin.rank;
  std::copy(fin.shape, fin.shape + fin.rank, quantized.shape);
  quantized.type = ElementType::si8;
  sizedScales.rank = fin.rank;
  std::copy(fin.shape, fin.shape + fin.rank, sizedScales.shape);
  sizedScales.type = fin.type;
  if (fin.rank > 0) {
    const long length = fin.shape[fin.rank - 1];
    // An empty row is still one block, whose scale needs a place.
    long blocks = 1;
    if (blockSize != -1 && length != 0)
      blocks = blockSize == 0 ? 0 : length / blockSize;
    sizedScales.shape[sizedScales.rank - 1] = blocks;
  }
  // The kernel's checks on the outputs so sized, extents not known yet at
  // their bounds.
  if (LogicalResult refused = checkOperands(roomView(quantized), roomView(sizedScales), roomView(fin), blockSize,
                                            OperandData::unchecked);
      refused.failed())
    return refused;
  native::setOutput(fout, quantized.getShape().vec(), quantized.type);
  native::setOutput(scales, sizedScales.getShape().vec(), sizedScales.type);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult blockQuantizeApart(Tensor &, Tensor &, const Tensor &, long);

LogicalResult BlockQuantize(Tensor &fout, Tensor &scales, const Tensor &fin, long blockSize) {
  return callBesideOutputs<InputReading::elements>(&blockQuantizeApart, fout, scales, fin, blockSize);
}

static LogicalResult blockQuantizeApart(Tensor &fout, Tensor &scales, const Tensor &fin, long blockSize) {
  if (LogicalResult refused = checkOperands(fout, scales, fin, blockSize, OperandData::checked); refused.failed())
    return refused;
  // No rows: nothing to quantize.
  if (findNonPositiveDim(fin.shape, fin.shape + fin.rank - 1) != fin.shape + fin.rank - 1)
    return LogicalResult::success();
  if (fin.type == ElementType::f32)
    blockQuantizeLoop<float>(fout, scales, fin);
  else
    blockQuantizeLoop<half>(fout, scales, fin);
  return LogicalResult::success();
}

} // namespace kxtl::quant
