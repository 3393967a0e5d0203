// The average pool's first stage: window sums added onto si32 partial sums.
#include <cstdint>

#include "kxtl/m25/dsu.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "pool_window.h"

namespace kxtl::m25::intrinsic {

namespace {

template <typename T>
struct AccumulateOp {
  using In = T;
  using Out = std::int32_t;
  static constexpr ElementType outType = ElementType::si32;
  static constexpr const char *outTypeMessage = "invalid psum element type. Should be si32";
  // The partial sums are added to, never cleared.
  static void initialise(std::int32_t &) {}
  static void apply(std::int32_t &slot, T operand) { slot = detail::wrapAdd(slot, operand); }
  // count additions of one operand wrap as its product modulo 2^32 does.
  static void applyRepeated(std::int32_t &slot, T operand, std::uint64_t count) {
    const std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::int64_t>(operand)) * count;
    slot = detail::wrapAdd(slot, static_cast<std::int32_t>(static_cast<std::uint32_t>(product)));
  }
  static void trace(const std::string &outCoord, const std::string &inCoord, std::int32_t before, T operand,
                    std::int32_t after) {
    spdlog::info("fout{} += fin{} // {} + {} -> {}", outCoord, inCoord, before, operand, after);
  }
};

// The kernel over inputs apart from its outputs: each partial sum adds a
// window of fin's pixels, so partial sums over fin's bytes would change
// pixels later windows still read.
LogicalResult dsuEltAvgPoolAccApart(Tensor &psum, const Tensor &fin, ude::ArrayRef<long> kernel,
                                    ude::ArrayRef<long> stride, ude::ArrayRef<long> pad, long padValue,
                                    bool clampToEdge) {
  switch (fin.type) {
  case ElementType::si8:
    return dsu::runPoolWindow<AccumulateOp<std::int8_t>>(psum, fin, kernel, stride, pad, padValue, clampToEdge);
  case ElementType::si16:
    return dsu::runPoolWindow<AccumulateOp<std::int16_t>>(psum, fin, kernel, stride, pad, padValue, clampToEdge);
  default:
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(fin.type));
  }
}

} // namespace

LogicalResult DsuEltAvgPoolAcc(Tensor &psum, const Tensor &fin, ude::ArrayRef<long> kernel,
                               ude::ArrayRef<long> stride, ude::ArrayRef<long> pad, long padValue,
                               bool clampToEdge) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, psum}}, {{0, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&dsuEltAvgPoolAccApart, psum, fin, kernel, stride, pad, padValue,
                                                   clampToEdge);
}

} // namespace kxtl::m25::intrinsic
