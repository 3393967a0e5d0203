// ReduceSum and ReduceMean, with or without a partial sum: one f32
// accumulator per output adds the row strictly in index order.
#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/trace.h"
#include "reduce_common.h"
#include "reduction_frame.h"

namespace kxtl::m30vpu {

namespace {

using namespace detail;

// One call's rows: contiguous views, the count of elements that count, the
// mean's factor when it is a mean, and the trace point.
struct SumRows {
  Tensor fout;
  Tensor fin;
  Tensor psum;
  bool hasPartialSum;
  std::int64_t reduceNum;
  bool mean;
  std::uint32_t factor;
  std::vector<long> tracePoint;
};

template <typename Out, typename In, bool Traced>
void sumRows(const SumRows &job) {
  const RowWalk rows(job.fout);
  const long length = job.fin.shape[job.fin.rank - 1];
  const long zero = 0;
  for (std::int64_t r = 0; r < rows.count(); ++r) {
    const ude::ArrayRef<long> coordinate = rows.coordinate(r);
    const In *row = job.fin.getSubTensor(coordinate).template getData<In>().data();
    std::uint32_t acc = 0;
    if (job.hasPartialSum)
      acc = canonical(std::bit_cast<std::uint32_t>(job.psum.getSubTensor(coordinate).getData<float>()[0]));
    const bool traced = Traced && matchesTracePoint(job.tracePoint, coordinate, zero);
    for (long i = 0; i < length; ++i) {
      const std::uint32_t term = i < job.reduceNum ? widen(row[i]) : 0u;
      const std::uint32_t before = acc;
      acc = addF32(acc, term);
      if (traced)
        spdlog::info("fout{} += fin{} // {} += {} -> {}", formatCoord(coordinate, zero), formatCoord(coordinate, i),
                     asFloat(canonical(before)), storedValue(row[i]), asFloat(canonical(acc)));
    }
    if (job.mean)
      acc = mulF32(acc, job.factor);
    job.fout.getSubTensor(coordinate).template getMutableData<Out>()[0] = storeAccumulator<Out>(acc, false);
  }
}

LogicalResult sumDriver(Tensor &fout, const Tensor &fin, const Tensor *psum, std::int64_t reduceNum, bool mean) {
  SumRows job{toContiguous(fout),
              toContiguous(fin),
              psum != nullptr ? toContiguous(*psum) : Tensor(),
              psum != nullptr,
              reduceNum,
              mean,
              meanFactor(reduceNum),
              copyTracePoint()};
  const bool traced = !job.tracePoint.empty();
  visitReduceElement(fout.type, [&](auto out) {
    visitReduceElement(fin.type, [&](auto in) {
      using Out = decltype(out);
      using In = decltype(in);
      traced ? sumRows<Out, In, true>(job) : sumRows<Out, In, false>(job);
    });
  });
  fillIfNotSameView(fout, job.fout);
  return LogicalResult::success();
}

LogicalResult runSum(Tensor &fout, const Tensor &fin, const Tensor *psum, const std::vector<long> &axes,
                     std::int64_t reduceNum, bool mean) {
  return reduceFrame(fout, fin, psum, axes, [reduceNum, mean](Tensor &out, const Tensor &in, const Tensor *partial) {
    return sumDriver(out, in, partial, reduceNum, mean);
  });
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceSumApart(Tensor &, const Tensor &, const std::vector<long> &, bool, std::int64_t);

LogicalResult ReduceSum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool flag1,
                        std::int64_t reduceNum) {
  return callBesideOutputs<InputReading::elements>(&reduceSumApart, fout, fin, axes, flag1, reduceNum);
}

static LogicalResult reduceSumApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool,
                                    std::int64_t reduceNum) {
  return runSum(fout, fin, nullptr, axes, reduceNum, false);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMeanApart(Tensor &, const Tensor &, const std::vector<long> &, bool, std::int64_t);

LogicalResult ReduceMean(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool flag1,
                         std::int64_t reduceNum) {
  return callBesideOutputs<InputReading::elements>(&reduceMeanApart, fout, fin, axes, flag1, reduceNum);
}

static LogicalResult reduceMeanApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool,
                                     std::int64_t reduceNum) {
  return runSum(fout, fin, nullptr, axes, reduceNum, true);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceSumWithPartialSumApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                                  bool, std::int64_t);

LogicalResult ReduceSumWithPartialSum(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                      const std::vector<long> &axes, bool flag1, std::int64_t reduceNum) {
  return callBesideOutputs<InputReading::elements>(&reduceSumWithPartialSumApart, fout, fin, psum, axes, flag1,
                                                   reduceNum);
}

static LogicalResult reduceSumWithPartialSumApart(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                  const std::vector<long> &axes, bool, std::int64_t reduceNum) {
  return runSum(fout, fin, &psum, axes, reduceNum, false);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMeanWithPartialSumApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                                   bool, std::int64_t);

LogicalResult ReduceMeanWithPartialSum(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                       const std::vector<long> &axes, bool flag1, std::int64_t reduceNum) {
  return callBesideOutputs<InputReading::elements>(&reduceMeanWithPartialSumApart, fout, fin, psum, axes, flag1,
                                                   reduceNum);
}

static LogicalResult reduceMeanWithPartialSumApart(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                   const std::vector<long> &axes, bool, std::int64_t reduceNum) {
  return runSum(fout, fin, &psum, axes, reduceNum, true);
}

} // namespace kxtl::m30vpu
