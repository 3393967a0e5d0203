// The whole average pool: window sums into temporary partial sums, then the
// post-processing into fout.
#include <cstdint>
#include <utility>

#include "../conv/unit_common.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"

namespace kxtl::m25::intrinsic {

namespace {

namespace detail {
bool elementCountIsZero(ude::ArrayRef<long> shape) {
  for (long extent : shape)
    if (extent <= 0)
      return true;
  return false;
}
} // namespace detail

// Round-mode names in the order they are tried; an unmatched name gives
// code 7, which shifts nothing.
RoundMode roundModeOf(const std::string &name) {
  static const std::pair<const char *, RoundMode> names[] = {
      {"ROUND", RoundMode::ROUND}, {"FLOOR", RoundMode::FLOOR}, {"CEIL", RoundMode::CEIL},
      {"PINF", RoundMode::PINF},   {"NINF", RoundMode::NINF},   {"ZERO", RoundMode::ZERO},
      {"EVEN", RoundMode::EVEN},
  };
  for (const auto &[text, mode] : names)
    if (name == text)
      return mode;
  return static_cast<RoundMode>(7);
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dsuEltAvgPoolApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                        const std::vector<long> &, long, bool, long, long, long, const std::string &,
                                        bool);

LogicalResult DsuEltAvgPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                            const std::vector<long> &stride, const std::vector<long> &pad, long padValue,
                            bool clampToEdge, long preRShift, long scale, long postRShift, const std::string &roundMode,
                            bool saturate) {
  return callBesideOutputs<InputReading::elements>(&dsuEltAvgPoolApart, fout, fin, kernel, stride, pad, padValue,
                                                   clampToEdge, preRShift, scale, postRShift, roundMode, saturate);
}

static LogicalResult dsuEltAvgPoolApart(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                        const std::vector<long> &stride, const std::vector<long> &pad, long padValue,
                                        bool clampToEdge, long preRShift, long scale, long postRShift,
                                        const std::string &roundMode, bool saturate) {
  const ude::ArrayRef<long> shape = fout.getShape();
  // The partial sums take fout's shape: only a fout that holds its bytes
  // bounds them.
  if (!m25::detail::isAddressable(fout))
    return LogicalResult::failure("invalid tensor. fout and psum should hold their elements");
  // Bytes of the partial sums; a size past 2^64 cannot be allocated either.
  std::uint64_t bytes = 4;
  bool tooLarge = false;
  for (long extent : shape)
    tooLarge = __builtin_mul_overflow(bytes, static_cast<std::uint64_t>(extent < 0 ? 0 : extent), &bytes) || tooLarge;
  if (detail::elementCountIsZero(shape))
    tooLarge = false, bytes = 0;
  auto storage = tooLarge ? nullptr : Storage::createUninit(bytes, hostDevice, 0);
  if (tooLarge || (bytes > 0 && !storage))
    return LogicalResult::failure("cannot allocate the partial sums");
  Tensor psum(shape, getStrides(shape, 4), ElementType::si32, 0, std::move(storage));
  for (std::int32_t &sum : psum.getMutableData<std::int32_t>())
    sum = 0;
  LogicalResult accumulated = DsuEltAvgPoolAcc(psum, fin, kernel, stride, pad, padValue, clampToEdge);
  if (accumulated.failed())
    return accumulated;
  return DsuEltAvgPoolPP(fout, psum, preRShift, scale, postRShift, roundModeOf(roundMode), saturate);
}

} // namespace kxtl::m25::intrinsic
