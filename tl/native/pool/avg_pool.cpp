// AvgPool: the single-precision sum of the in-range taps divided by the
// size of the whole window, so that taps in the padding count as zeros.
#include "kxtl/native/pool.h"
#include "kxtl/operand_separation.h"
#include "pool/accumulate_pool.h"

namespace kxtl::native {

namespace {

struct AveragePolicy {
  static constexpr pool::PoolingKind kind = pool::PoolingKind::avg;
  float divisor;
  float term(float value) const { return value; }
  // A division, not a product with the reciprocal.
  float finish(float sum) const { return sum / divisor; }
};

// The product of the kernel entries in 64 bits (wrapping, since the values
// are not checked), rounded once to single precision.
float windowSize(const std::vector<long> &kernel) {
  unsigned long product = 1;
  for (long extent : kernel)
    product *= static_cast<unsigned long>(extent);
  return static_cast<float>(static_cast<long>(product));
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult avgPoolApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                  const std::vector<long> &, const std::vector<long> &, bool);

LogicalResult AvgPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel, const std::vector<long> &stride,
                      const std::vector<long> &pad, const std::vector<long> &dilation, bool flag1) {
  return callBesideOutputs<InputReading::elements>(&avgPoolApart, fout, fin, kernel, stride, pad, dilation, flag1);
}

static LogicalResult avgPoolApart(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                  const std::vector<long> &stride, const std::vector<long> &pad,
                                  const std::vector<long> &dilation, bool) {
  const AveragePolicy policy{windowSize(kernel)};
  return pool::runAccumulatingPool(fout, fin, kernel, stride, pad, dilation, policy);
}

} // namespace kxtl::native
