// Max pooling of si8 and si16 windows.
#include <cstdint>
#include <limits>

#include "kxtl/m25/dsu.h"
#include "kxtl/operand_separation.h"
#include "pool_window.h"

namespace kxtl::m25::intrinsic {

namespace {

// The maximum as runPoolWindow's Op: each output starts at T's minimum and takes in the operands
// of its window. Padding counts as an operand, so si8 pixels -5 and -3 with a pad value of 0 give
// 0.
template <typename T, ElementType Type>
struct MaxOp {
  using In = T;
  using Out = T;
  static constexpr ElementType outType = Type;
  static constexpr const char *outTypeMessage = "fout and fin should have same elementType";
  // Overwrites whatever fout held, so earlier contents never join the maximum. A window without
  // taps, from a kernel extent of 0 or less, leaves this minimum as the result, -128 for si8.
  static void initialise(T &slot) { slot = std::numeric_limits<T>::min(); }
  static void apply(T &slot, T operand) {
    if (operand >= slot)
      slot = operand;
  }
  // A maximum takes a repeated operand as it takes it once.
  static void applyRepeated(T &slot, T operand, std::uint64_t) { apply(slot, operand); }
  static void trace(const std::string &outCoord, const std::string &inCoord, T before, T operand, T after) {
    spdlog::info("fout{} = max(fout, fin{}) // max({}, {}) -> {}", outCoord, inCoord, before, operand, after);
  }
};

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dsuEltMaxPoolApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                        const std::vector<long> &, long, bool);

// Output rows are reset and written while later windows still read fin, so the kernel must not run
// with fin sharing fout's bytes. callBesideOutputs stands between the two for that reason.
LogicalResult DsuEltMaxPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                            const std::vector<long> &stride, const std::vector<long> &pad, long padValue,
                            bool clampToEdge) {
  return callBesideOutputs<InputReading::elements>(&dsuEltMaxPoolApart, fout, fin, kernel, stride, pad, padValue,
                                                   clampToEdge);
}

static LogicalResult dsuEltMaxPoolApart(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                        const std::vector<long> &stride, const std::vector<long> &pad, long padValue,
                                        bool clampToEdge) {
  // Tested ahead of the window checks, so a type mismatch is reported before a bad kernel, stride
  // or pad. It also lets the switch on fin.type settle the element type of both tensors.
  if (fout.type != fin.type)
    return LogicalResult::failure("fout and fin should have same elementType");
  // The case must agree with the C++ type given to MaxOp, because the loop reinterprets raw bytes
  // as that type.
  switch (fin.type) {
  case ElementType::si8:
    return dsu::runPoolWindow<MaxOp<std::int8_t, ElementType::si8>>(fout, fin, kernel, stride, pad, padValue,
                                                                     clampToEdge);
  case ElementType::si16:
    return dsu::runPoolWindow<MaxOp<std::int16_t, ElementType::si16>>(fout, fin, kernel, stride, pad, padValue,
                                                                       clampToEdge);
  default:
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(fin.type));
  }
}

} // namespace kxtl::m25::intrinsic
