// ReduceMean: the sum of element * (1 / n) in binary32, in row order, for
// fin f32 into f32 and fin f16 into f32 or f16.
#include <limits>

#include <spdlog/spdlog.h>

#include "common/binary_checks.h"
#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/trace.h"
#include "reduce/reduce_frame.h"
#include "reduce/reduce_rows.h"
#include "reduce/reduce_type_checks.h"

namespace kxtl::native {

namespace {

template <typename In, typename Out, bool Traced>
void reduceMeanLoop(Tensor &fout, const Tensor &fin, float divisor, const TraceRecord &trace) {
  walkRows<In, Out>(fout, fin, -1, [&](ude::ArrayRef<long> leading, ude::ArrayRef<In> row, Out &target) {
    std::string foutText;
    const bool traced = Traced && tracesRow(trace, leading, foutText);
    float sum = 0.0f;
    if (traced)
      spdlog::info("fout{} = {}", foutText, sum);
    for (std::size_t j = 0; j < row.size(); ++j) {
      const float element = toBinary32(row[j]);
      const float before = sum;
      const float product = element * divisor;
      sum = before + product;
      if (traced) {
        const long position = static_cast<long>(j);
        spdlog::info("fout{} += fin{} * divisor // {} += {} * {} -> {}", foutText,
                     formatCoord(leading, ude::ArrayRef<long>(position)), before, element, divisor, sum);
      }
    }
    target = fromBinary32<Out>(sum);
  });
}

template <typename In, typename Out>
void reduceMeanRows(Tensor &fout, const Tensor &fin, float divisor) {
  const TraceRecord trace = TraceRecord::read();
  if (trace.traced())
    reduceMeanLoop<In, Out, true>(fout, fin, divisor, trace);
  else
    reduceMeanLoop<In, Out, false>(fout, fin, divisor, trace);
}

} // namespace

LogicalResult checkReduceMeanTypes(const Tensor &fout, const Tensor &fin) {
  if (fin.type == ElementType::f32) {
    // An f32 fin whose fout was never typed: the config was skipped.
    if (fout.type == ElementType::invalid)
      return unknownElementType(fout.type);
    if (fout.type != ElementType::f32)
      return LogicalResult::failure("fin and fout must be the same type");
  } else if (fin.type == ElementType::f16) {
    if (fout.type != ElementType::f32 && fout.type != ElementType::f16)
      return LogicalResult::failure("fout must be f32 or f16 when fin is f16");
  } else {
    return LogicalResult::failure("fin must be f32 or f16");
  }
  return LogicalResult::success();
}

namespace {

LogicalResult reduceMeanBody(Tensor &fout, const Tensor &fin) {
  if (LogicalResult typed = checkReduceMeanTypes(fout, fin); typed.failed())
    return typed;
  if (LogicalResult checked = checkRows(fout, fin, std::numeric_limits<std::int64_t>::max(), "reduce mean");
      checked.failed())
    return checked;
  const long n = fin.rank > 0 ? fin.shape[fin.rank - 1] : 1;
  const float divisor = 1.0f / static_cast<float>(n);
  if (fin.type == ElementType::f32)
    reduceMeanRows<float, float>(fout, fin, divisor);
  else if (fout.type == ElementType::f32)
    reduceMeanRows<half, float>(fout, fin, divisor);
  else
    reduceMeanRows<half, half>(fout, fin, divisor);
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMeanApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

LogicalResult ReduceMean(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceMeanApart, fout, fin, axes, keepDim);
}

static LogicalResult reduceMeanApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  // The frame would take an empty list as reducing nothing, which is no mean.
  if (axes.empty())
    return LogicalResult::failure("axes must not be empty");
  return reduceWithCallback(fout, fin, axes.data(), axes.size(), keepDim, reduceMeanBody);
}

} // namespace kxtl::native
