// ReduceProd, ReduceSumSquare and ReduceLogSum: one binary32 accumulator per
// row, taken in index order, fout of fin's type.
#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "common/binary_row.h"
#include "common/element_types.h"
#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/trace.h"
#include "reduce/reduce_frame.h"
#include "reduce/reduce_rows.h"
#include "reduce/reduce_type_checks.h"

namespace kxtl::native {

namespace {

using WideTypes = ElementTypes<ElementType::f32, ElementType::f16, ElementType::si32, ElementType::si64>;
using FloatTypes = ElementTypes<ElementType::f32, ElementType::f16>;

// The 64-bit positions of these loops cannot wrap.
constexpr std::int64_t anySlice = std::numeric_limits<std::int64_t>::max();

// Opens a traced row with the accumulator's starting value, before an element is folded in.
void traceOutput(const std::string &foutText, float value) { spdlog::info("fout{} = {}", foutText, value); }

// A step is a set of static functions that accumulateLoop is instantiated with: initial starts the
// row, apply folds in one element, trace logs that fold and finish yields the value to store.
// Integers are folded in binary32 too, so an si32 of 16777217 cannot enter exactly.
struct ProdStep {
  static constexpr float initial = 1.0f;
  static float apply(float accumulator, float x) { return accumulator * x; }
  static void trace(const std::string &foutText, const std::string &finText, float before, const std::string &x,
                    float after) {
    spdlog::info("fout{} *= fin{} // {} *= {} -> {}", foutText, finText, before, x, after);
  }
  // The unnamed parameters keep the call in accumulateLoop the same for each step; LogSumStep is
  // the one that uses them.
  static float finish(float accumulator, bool, const std::string &) { return accumulator; }
};

struct SumSquareStep {
  static constexpr float initial = 0.0f;
  // The square is rounded before the addition.
  static float apply(float accumulator, float x) {
    // A fused multiply-add would round once instead of twice and could change the last bit of the
    // sum.
    const float square = x * x;
    return accumulator + square;
  }
  static void trace(const std::string &foutText, const std::string &finText, float before, const std::string &x,
                    float after) {
    // With 4 accumulated and an element of 3, the values read 4 += 3 * 3 -> 13; the square itself
    // is not logged.
    spdlog::info("fout{} += fin{} * fin{} // {} += {} * {} -> {}", foutText, finText, finText, before, x, x, after);
  }
  static float finish(float accumulator, bool, const std::string &) { return accumulator; }
};

// The logarithm of the sum, not a sum of logarithms: a row of 1, 2, 5 accumulates 8 and stores
// log(8), about 2.079.
struct LogSumStep {
  static constexpr float initial = 0.0f;
  static float apply(float accumulator, float x) { return accumulator + x; }
  static void trace(const std::string &foutText, const std::string &finText, float before, const std::string &x,
                    float after) {
    spdlog::info("fout{} += fin{} // {} += {} -> {}", foutText, finText, before, x, after);
  }
  static float finish(float accumulator, bool traced, const std::string &foutText) {
    // A sum of 0 gives -inf and a negative sum gives NaN; both are stored as results, not reported
    // as failures.
    const float result = logf(accumulator);
    if (traced)
      spdlog::info("fout{} = log(fout{}) // log({}) -> {}", foutText, foutText, accumulator, result);
    return result;
  }
};

// Folds each row into one accumulator and stores it once. Traced is a template parameter so that
// the untraced instance never calls tracesRow and leaves foutText empty.
template <typename Step, typename T, bool Traced>
void accumulateLoop(Tensor &fout, const Tensor &fin, const TraceRecord &trace) {
  walkRows<T, T>(fout, fin, -1, [&](ude::ArrayRef<long> leading, ude::ArrayRef<T> row, T &target) {
    std::string foutText;
    const bool traced = Traced && tracesRow(trace, leading, foutText);
    if (traced)
      traceOutput(foutText, Step::initial);
    float accumulator = Step::initial;
    for (std::size_t j = 0; j < row.size(); ++j) {
      const float before = accumulator;
      // The order of the folds is part of the result: in binary32 the sum of 1e8, 1, -1e8 is 0,
      // because the 1 is lost to rounding, while 1e8, -1e8, 1 gives 1. Splitting the row into
      // lanes would change such results.
      accumulator = Step::apply(accumulator, toBinary32(row[j]));
      if (traced) {
        const long position = static_cast<long>(j);
        Step::trace(foutText, formatCoord(leading, ude::ArrayRef<long>(position)), before, traceText(row[j]),
                    accumulator);
      }
    }
    // Only the finished value is narrowed to T. An f16 product of 256, 256 and 0.25 passes through
    // 65536, above f16's largest finite value 65504, and still stores 16384.
    target = fromBinary32<T>(Step::finish(accumulator, traced, foutText));
  });
}

// Callers test the types first: success is returned here whether or not the selection found a loop
// for fin's type.
template <typename Step, typename Types>
LogicalResult runAccumulate(Tensor &fout, const Tensor &fin, std::string_view op) {
  if (LogicalResult checked = checkRows(fout, fin, anySlice, op); checked.failed())
    return checked;
  // Read once per call, so one record decides both which instance runs and which rows it logs.
  const TraceRecord trace = TraceRecord::read();
  selectElementType(fin.type, Types{}, [&](auto type) {
    using T = ElementOf<decltype(type)::value>;
    if (trace.traced())
      accumulateLoop<Step, T, true>(fout, fin, trace);
    else
      accumulateLoop<Step, T, false>(fout, fin, trace);
  });
  return LogicalResult::success();
}

// fin one of the four wide types and fout of fin's type; an undescribed fout
// has no type to store into and fails the second test.
LogicalResult wideTypes(const Tensor &fout, const Tensor &fin, const char *membership, const char *sameType) {
  // Membership comes first, so an si8 fin with an f32 fout is told about the allowed types, not
  // about the mismatch.
  if (!isListed(fin.type, WideTypes{}))
    return LogicalResult::failure(membership);
  if (fout.type != fin.type)
    return LogicalResult::failure(sameType);
  return LogicalResult::success();
}

} // namespace

LogicalResult checkReduceProdTypes(const Tensor &fout, const Tensor &fin) {
  return wideTypes(fout, fin,
                   "reduce prod fin and fout must be high-precision numeric tensors (i.e. float, half, int32, int64)",
                   "reduce prod fin and fout must have the same type");
}

LogicalResult checkReduceSumSquareTypes(const Tensor &fout, const Tensor &fin) {
  return wideTypes(
      fout, fin, "reduce sumsquare fin and fout must be high-precision numeric tensors (i.e. float, half, int32 and int64)",
      "reduce sumsquare fin and fout must have the same type");
}

LogicalResult checkReduceLogSumTypes(const Tensor &fout, const Tensor &fin) {
  // Unlike wideTypes, a mismatch of two described types comes before membership: si32 into f32
  // reports the type miss, while si32 into an undescribed fout reports that fin should be a float.
  if (fout.type != ElementType::invalid && fin.type != ElementType::invalid && fout.type != fin.type)
    return LogicalResult::failure("input and output type miss");
  if (!isListed(fin.type, FloatTypes{}))
    return LogicalResult::failure("fin should be float32 or float16");
  // Reached with unequal types only when fout is undescribed, since the first test has refused the
  // other mismatches.
  if (fout.type != fin.type)
    return LogicalResult::failure("input and output type miss");
  return LogicalResult::success();
}

namespace {

// The type list given to runAccumulate must cover what the check admits; a type missing from it
// would end in success without a loop chosen.
LogicalResult reduceProdCallback(Tensor &fout, const Tensor &fin) {
  if (LogicalResult typed = checkReduceProdTypes(fout, fin); typed.failed())
    return typed;
  return runAccumulate<ProdStep, WideTypes>(fout, fin, "reduce prod");
}

LogicalResult reduceSumSquareCallback(Tensor &fout, const Tensor &fin) {
  if (LogicalResult typed = checkReduceSumSquareTypes(fout, fin); typed.failed())
    return typed;
  return runAccumulate<SumSquareStep, WideTypes>(fout, fin, "reduce sumsquare");
}

LogicalResult reduceLogSumCallback(Tensor &fout, const Tensor &fin) {
  if (LogicalResult typed = checkReduceLogSumTypes(fout, fin); typed.failed())
    return typed;
  return runAccumulate<LogSumStep, FloatTypes>(fout, fin, "reduce logsum");
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceProdApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

// Inputs are kept apart from outputs because each row's result is stored while later rows are
// still unread; in shared memory it could overwrite elements yet to be folded.
LogicalResult ReduceProd(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceProdApart, fout, fin, axes, keepDim);
}

static LogicalResult reduceProdApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  // The axes and keepDim stop here: the callback receives two tensors and reduces rows without
  // knowing which axes they came from.
  return reduceWithCallback(fout, fin, axes.data(), axes.size(), keepDim, reduceProdCallback);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceSumSquareApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

LogicalResult ReduceSumSquare(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceSumSquareApart, fout, fin, axes, keepDim);
}

static LogicalResult reduceSumSquareApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                          bool keepDim) {
  // The axes go in together because squaring cannot be repeated per axis: four ones in a 2 by 2
  // fin give 4 in one pass, but 2 and 2, then 8, in two.
  return reduceWithCallback(fout, fin, axes.data(), axes.size(), keepDim, reduceSumSquareCallback);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceLogSumApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

LogicalResult ReduceLogSum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceLogSumApart, fout, fin, axes, keepDim);
}

// The logarithm likewise belongs after the whole sum: a 2 by 2 fin of ones gives log(4), about
// 1.386, whereas one axis after the other would give log(2 log 2), about 0.327.
static LogicalResult reduceLogSumApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim) {
  return reduceWithCallback(fout, fin, axes.data(), axes.size(), keepDim, reduceLogSumCallback);
}

} // namespace kxtl::native
