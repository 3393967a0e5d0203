// LpPoolChannelLast: powf(sum of powf(|v|, p), 1 / p) in single precision,
// through powf for every p (no square or root shortcut).
#include <cmath>

#include "kxtl/native/pool.h"
#include "kxtl/operand_separation.h"
#include "pool/accumulate_pool.h"

namespace kxtl::native {

namespace {

struct PowerPolicy {
  static constexpr pool::PoolingKind kind = pool::PoolingKind::lp;
  float p;
  float term(float value) const { return powf(fabsf(value), p); }
  float finish(float sum) const { return powf(sum, 1.0f / p); }
};

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult lpPoolChannelLastApart(Tensor &, const Tensor &, const std::vector<long> &,
                                            const std::vector<long> &, const std::vector<long> &,
                                            const std::vector<long> &, float, bool);

LogicalResult LpPoolChannelLast(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                const std::vector<long> &stride, const std::vector<long> &pad,
                                const std::vector<long> &dilation, float p, bool flag1) {
  return callBesideOutputs<InputReading::elements>(&lpPoolChannelLastApart, fout, fin, kernel, stride, pad, dilation, p,
                                                   flag1);
}

static LogicalResult lpPoolChannelLastApart(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                            const std::vector<long> &stride, const std::vector<long> &pad,
                                            const std::vector<long> &dilation, float p, bool) {
  const PowerPolicy policy{p};
  return pool::runAccumulatingPool(fout, fin, kernel, stride, pad, dilation, policy);
}

} // namespace kxtl::native
