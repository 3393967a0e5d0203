// Dcast and Dequantize: si8, si16 or si32 into f32 through the views'
// strides, per tensor or along one axis, with no working copy but that of an
// input the output meets. A dense single-scale si8 or si16 call subtracts the
// zero point in f32; every other form subtracts its low 32 bits in wrapping
// 32-bit arithmetic first.
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_copies.h"
#include "fast_entry.h"
#include "kxtl/element_copy.h"
#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/qvx/unary.h"
#include "kxtl/shape_helpers.h"
#include "operand_checks.h"
#include "quant_parameters.h"
#include "shape_size.h"
#include "unary_bodies.h"

namespace kxtl::qvx {

namespace {

// f32(q - z) * s with the difference wrapping in 32 bits.
inline float dequantizeWrapped(std::int32_t q, std::uint32_t zeroLow, float scale) {
  const auto difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(q) - zeroLow);
  return static_cast<float>(difference) * scale;
}

bool stridesDescend(const Tensor &tensor) {
  for (std::int64_t i = 0; i + 1 < tensor.rank; ++i)
    if (tensor.strides[i] != 0 && tensor.strides[i] < tensor.strides[i + 1])
      return false;
  return true;
}

const char *elementAddress(const Tensor &tensor) {
  return static_cast<const char *>(tensor.storage->data) + tensor.offset;
}

// Every coordinate of fin's shape in row-major order; axis < 0 for one
// scale. Rows along the last dimension run through their byte strides.
template <typename T>
void stridedWalk(Tensor &fout, const Tensor &fin, const std::vector<float> &scales,
                 const std::vector<std::uint32_t> &zeros, long axis) {
  const std::int64_t rank = fin.rank;
  const char *in = elementAddress(fin);
  char *out = const_cast<char *>(elementAddress(fout));
  const std::int64_t rowLength = rank > 0 ? fin.shape[rank - 1] : 1;
  const std::int64_t inStep = rank > 0 ? fin.strides[rank - 1] : 0;
  const std::int64_t outStep = rank > 0 ? fout.strides[rank - 1] : 0;
  std::vector<long> coord(static_cast<std::size_t>(rank > 0 ? rank - 1 : 0), 0);
  for (;;) {
    std::int64_t inByte = 0;
    std::int64_t outByte = 0;
    for (std::size_t d = 0; d < coord.size(); ++d) {
      inByte += coord[d] * fin.strides[d];
      outByte += coord[d] * fout.strides[d];
    }
    const bool lastAxis = axis == rank - 1;
    const std::size_t rowPair = axis >= 0 && !lastAxis ? static_cast<std::size_t>(coord[axis]) : 0;
    for (std::int64_t j = 0; j < rowLength; ++j) {
      const std::size_t pair = lastAxis ? static_cast<std::size_t>(j) : rowPair;
      T q;
      std::memcpy(&q, in + inByte + j * inStep, sizeof(T));
      const float value = dequantizeWrapped(q, zeros[pair], scales[pair]);
      std::memcpy(out + outByte + j * outStep, &value, sizeof(float));
    }
    // The odometer over the dimensions before the last.
    std::int64_t d = static_cast<std::int64_t>(coord.size()) - 1;
    for (; d >= 0; --d) {
      if (++coord[d] < fin.shape[d])
        break;
      coord[d] = 0;
    }
    if (d < 0)
      return;
  }
}

template <typename T>
void dequantizeAs(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                  const std::vector<long> &zeroPoints, bool perAxis, long axis) {
  if (!fin.hasData())
    return;
  const bool single = scales.size() == 1 && zeroPoints.size() == 1;
  // Of the caller's views: the path decides how the zero point is subtracted.
  const bool dense = fin.isContiguous(0) && fout.isContiguous(0);
  // Each wider result would land on input elements not read yet: an input
  // the output meets is read from a copy.
  Tensor source = fin;
  separateFromOutput(source, fout);
  const std::int64_t count = NumElements(fin.getShape().vec());
  const float s = static_cast<float>(scales[0]);
  if (dense && single) {
    // Through byte copies: either view may start at any byte.
    const char *q = elementAddress(source);
    char *y = const_cast<char *>(elementAddress(fout));
    if constexpr (sizeof(T) < 4) {
      const float z = static_cast<float>(zeroPoints[0]);
      for (std::int64_t i = 0; i < count; ++i)
        storeAt<float>(y, i, (static_cast<float>(loadAt<T>(q, i)) - z) * s);
    } else {
      const auto zeroLow = static_cast<std::uint32_t>(zeroPoints[0]);
      for (std::int64_t i = 0; i < count; ++i)
        storeAt<float>(y, i, dequantizeWrapped(loadAt<T>(q, i), zeroLow, s));
    }
    return;
  }
  std::vector<float> floatScales;
  std::vector<std::uint32_t> zeroLows;
  for (std::size_t k = 0; k < scales.size(); ++k) {
    floatScales.push_back(static_cast<float>(scales[k]));
    zeroLows.push_back(static_cast<std::uint32_t>(zeroPoints[k]));
  }
  const long a = !perAxis ? -1 : (axis < 0 ? axis + fin.rank : axis);
  stridedWalk<T>(fout, source, floatScales, zeroLows, a);
}

} // namespace

LogicalResult DcastImpl(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                        const std::vector<long> &zeroPoints, bool perAxis, long axis) {
  if (!getCommonShape(fout, fin))
    return LogicalResult::failure("Invalid tensor shape, input and output must have same shape");
  if (fin.type != ElementType::si16 && fin.type != ElementType::si8 && fin.type != ElementType::si32)
    return LogicalResult::failure("Input only support si8, si16, si32 now");
  if (fout.type != ElementType::f32)
    return LogicalResult::failure("Output only support f32");
  if (LogicalResult checked = checkQuantParameters(fout, scales, zeroPoints, perAxis, axis); checked.failed())
    return checked;
  if (!stridesDescend(fin))
    return LogicalResult::failure("Input stride is not strictly in descending order");
  if (!stridesDescend(fout))
    return LogicalResult::failure("Output stride is not strictly in descending order");
  // The si32 forms count in 32 bits.
  if (LogicalResult checked = checkQuantOutput(fout, fin, fin.type == ElementType::si32 ? unsigned32Limit : INT64_MAX);
      checked.failed())
    return checked;
  switch (fin.type) {
  case ElementType::si8:
    dequantizeAs<std::int8_t>(fout, fin, scales, zeroPoints, perAxis, axis);
    break;
  case ElementType::si16:
    dequantizeAs<std::int16_t>(fout, fin, scales, zeroPoints, perAxis, axis);
    break;
  default:
    dequantizeAs<std::int32_t>(fout, fin, scales, zeroPoints, perAxis, axis);
    break;
  }
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dcastApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &, bool,
                                long);

LogicalResult Dcast(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                    const std::vector<long> &zeroPoints, bool perAxis, long axis) {
  return callBesideOutputs<InputReading::elements, true, false>(&dcastApart, fout, fin, scales, zeroPoints, perAxis,
                                                                axis);
}

static LogicalResult dcastApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeroPoints, bool perAxis, long axis) {
  return runFastOrReference<true>(DcastImpl, quant::Dcast, fout, fin, scales, zeroPoints, perAxis, axis);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dequantizeApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &,
                                     bool, long);

LogicalResult Dequantize(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                         const std::vector<long> &zeroPoints, bool perAxis, long axis) {
  return callBesideOutputs<InputReading::elements, true, false>(&dequantizeApart, fout, fin, scales, zeroPoints,
                                                                perAxis, axis);
}

static LogicalResult dequantizeApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                     const std::vector<long> &zeroPoints, bool perAxis, long axis) {
  return runFastOrReference<true>(DcastImpl, quant::Dcast, fout, fin, scales, zeroPoints, perAxis, axis);
}

} // namespace kxtl::qvx
