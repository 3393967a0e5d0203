// Quant and Dequant: fixed chains of the unit's f32 multiply, add or
// subtract and cast on temporaries of fout's shape. The first failing step
// ends the call with the step's own message; only the last step writes fout.
#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30vpu/binary_eltwise.h"
#include "kxtl/m30vpu/normalization.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "reduce_common.h"

namespace kxtl::m30vpu {

namespace {

using namespace detail;
using ET = ElementType;

// A contiguous f32 tensor over the caller's floats, read-only, not owned:
// valid while the floats live.
Tensor createExternalF32Tensor(ude::ArrayRef<long> shape, const float *data, std::size_t count, DeviceType device) {
  const ude::ArrayRef<char> bytes(reinterpret_cast<const char *>(data), count * sizeof(float));
  return Tensor(shape, getStrides(shape, 4), ET::f32, 0, Storage::createExternal(bytes, device, 0));
}

// One parameter list as the chain reads it: the floats, and their tensor
// over scaleShape broadcast to fout's shape.
struct Parameters {
  std::vector<float> values;
  Tensor view;

  template <typename T>
  Parameters(const std::vector<T> &given, const std::vector<long> &scaleShape, const Tensor &fout) {
    // The host's conversions, to nearest even.
    for (T value : given)
      values.push_back(static_cast<float>(value));
    view = broadcastView(createExternalF32Tensor(scaleShape, values.data(), values.size(), hostDevice), fout.getShape(),
                         -1);
  }
};

bool countsZeros(const std::vector<long> &zeros) {
  for (long zero : zeros)
    if (zero != 0)
      return true;
  return false;
}

// What the chain's views rely on: fin shaped as fout, scaleShape
// broadcasting to it, and as many scales (and counted zero points) as
// scaleShape holds.
LogicalResult checkParameters(const Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                              const std::vector<long> &zeros, const std::vector<long> &scaleShape) {
  if (fin.getShape().vec() != fout.getShape().vec())
    return failure(
        fmt::format("fin shape {} should be fout shape {}", formatDims(fin.getShape()), formatDims(fout.getShape())));
  if (!broadcastsTo(scaleShape, fout.getShape()))
    return failure(fmt::format("scaleShape {} does not broadcast to fout shape {}", formatDims(scaleShape),
                               formatDims(fout.getShape())));
  const std::optional<std::int64_t> count = checkedProduct(scaleShape);
  if (!count)
    return tooManyElements("scaleShape");
  if (static_cast<std::int64_t>(scales.size()) != *count)
    return failure(
        fmt::format("scales holds {} values, scaleShape {} needs {}", scales.size(), formatDims(scaleShape), *count));
  if (countsZeros(zeros) && static_cast<std::int64_t>(zeros.size()) != *count)
    return failure(
        fmt::format("zeros holds {} values, scaleShape {} needs {}", zeros.size(), formatDims(scaleShape), *count));
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult quantApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &,
                                const std::vector<long> &, bool);

LogicalResult Quant(Tensor &fout, const Tensor &fin, const std::vector<double> &scales, const std::vector<long> &zeros,
                    const std::vector<long> &scaleShape, bool castFlag) {
  return callBesideOutputs<InputReading::elements>(&quantApart, fout, fin, scales, zeros, scaleShape, castFlag);
}

static LogicalResult quantApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeros, const std::vector<long> &scaleShape, bool castFlag) {
  if (fin.type != ET::f16 && fin.type != ET::f32)
    return failure("fin must be f16 or f32");
  if (LogicalResult checked = checkParameters(fout, fin, scales, zeros, scaleShape); checked.failed())
    return checked;
  const ude::ArrayRef<long> shape = fout.getShape();

  Tensor input = fin;
  if (fin.type == ET::f16) {
    input = createF32Tensor(shape);
    if (UnaryEltwiseCast(input, fin, "EVEN", false).failed())
      return failure("fail to cast input into f32");
  }
  Tensor inputMulScales = createF32Tensor(shape);
  const Parameters scaleView(scales, scaleShape, fout);
  if (BinaryEltwiseMul(inputMulScales, input, scaleView.view).failed())
    return failure("fail to perform input * scales");
  Tensor value = inputMulScales;
  if (countsZeros(zeros)) {
    Tensor inputMulScalesAddZeros = createF32Tensor(shape);
    const Parameters zeroView(zeros, scaleShape, fout);
    if (BinaryEltwiseAdd(inputMulScalesAddZeros, inputMulScales, zeroView.view).failed())
      return failure("fail to perform inputMulScales + zeros");
    value = inputMulScalesAddZeros;
  }
  if (UnaryEltwiseCast(fout, value, "EVEN", castFlag).failed())
    return failure("fail to cast inputMulScalesAddZeros into integer");
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dequantApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &,
                                  const std::vector<long> &, bool);

LogicalResult Dequant(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                      const std::vector<long> &zeros, const std::vector<long> &scaleShape, bool castFlag) {
  return callBesideOutputs<InputReading::elements>(&dequantApart, fout, fin, scales, zeros, scaleShape, castFlag);
}

static LogicalResult dequantApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                  const std::vector<long> &zeros, const std::vector<long> &scaleShape, bool castFlag) {
  if (LogicalResult checked = checkParameters(fout, fin, scales, zeros, scaleShape); checked.failed())
    return checked;
  const ude::ArrayRef<long> shape = fout.getShape();

  Tensor input = createF32Tensor(shape);
  if (UnaryEltwiseCast(input, fin, "EVEN", castFlag).failed())
    return failure("fail to cast input to f32");
  Tensor inputSubZeros = input;
  if (countsZeros(zeros)) {
    inputSubZeros = createF32Tensor(shape);
    const Parameters zeroView(zeros, scaleShape, fout);
    if (BinaryEltwiseSub(inputSubZeros, input, zeroView.view).failed())
      return failure("fail to perform input - zeros");
  }
  const Parameters scaleView(scales, scaleShape, fout);
  if (fout.type == ET::f32) {
    if (BinaryEltwiseMul(fout, inputSubZeros, scaleView.view).failed())
      return failure("fail to perform inputSubZeros * scales");
    return LogicalResult::success();
  }
  Tensor inputSubZerosMulScales = createF32Tensor(shape);
  if (BinaryEltwiseMul(inputSubZerosMulScales, inputSubZeros, scaleView.view).failed())
    return failure("fail to perform inputSubZeros * scales");
  if (UnaryEltwiseCast(fout, inputSubZerosMulScales, "EVEN", castFlag).failed())
    return failure("fail to cast inputSubZerosMulScales back to original float output type");
  return LogicalResult::success();
}

} // namespace kxtl::m30vpu
