/*
 * Provides the arithmetic behind the resize bodies: the source coordinate of an output index, the
 * mapping of normalized coordinates to pixels, and the weighted sum of four corners. Values travel
 * as f32 bit patterns in 32-bit integers and go through the unit functions, so regrouping the
 * calls can change the last bits of a result. A templated fill for the three 16-bit element types
 * sits beside them.
 */
#include <type_traits>

#include <spdlog/spdlog.h>

#include "kxtl/contiguous.h"
#include "kxtl/float_format.h"
#include "kxtl/m30vpu/resize.h"
#include "resize/resize.h"
#include "unit_f32.h"

namespace kxtl::m30vpu {

// Multiplies by the index instead of accumulating step, so no position inherits another's
// rounding: start 0.25, step 0.5, index 3 gives 1.75.
std::uint32_t resizeSourceCoord(std::uint32_t start, std::uint32_t step, std::int32_t index) {
  return unitAdd(start, unitMul(unitFromInt32(index), step));
}

// With n = 4, g = -1 gives -0.5 and g = 1 gives 3.5, the outer edges of the first and last pixels.
std::uint32_t unnormalizeCoord(std::uint32_t g, std::int32_t n) {
  const std::uint32_t nf = unitFromInt32(n);
  const std::uint32_t h = softFloatCanonF32(0.5f);
  const std::uint32_t b = unitMul(h, unitAdd(g, unitOne));
  return unitAdd(unitMul(b, nf), unitNeg(h));
}

// Here the ends land on pixel centres: with n = 4, g = -1 gives 0 and g = 1 gives 3.
std::uint32_t unnormalizeCoordAlignCorners(std::uint32_t g, std::int32_t n) {
  const std::uint32_t nf = unitFromInt32(n);
  const std::uint32_t h = softFloatCanonF32(0.5f);
  const std::uint32_t b = unitMul(h, unitAdd(g, unitOne));
  return unitMul(b, unitAdd(nf, unitNeg(unitOne)));
}

// The fill helpers of the core and of the reference resize, so that the
// resize, the warp and the layer norm share one fill.
template <typename T>
Tensor createFilledTensor(ude::ArrayRef<long> shape, std::int32_t value) {
  // For half, the low 16 bits of value are the f16 pattern, not a number to convert: 0x3C00 fills
  // with 1.0.
  if constexpr (std::is_same_v<T, half>)
    return native::filledTensor<ElementType::f16>(shape, half::fromBits(static_cast<std::uint16_t>(value)));
  else
    return createFilled<T>(shape, value);
}
// The template body lives in this source file, so other translation units can link only against
// the types instantiated here.
template Tensor createFilledTensor<half>(ude::ArrayRef<long> shape, std::int32_t value);
template Tensor createFilledTensor<std::int16_t>(ude::ArrayRef<long> shape, std::int32_t value);
template Tensor createFilledTensor<std::uint16_t>(ude::ArrayRef<long> shape, std::int32_t value);

// All four products enter the sum even at weight 0, so an infinite corner of weight 0 makes the
// result NaN. The trace match affects logging alone.
std::uint32_t bilinearInterpolate(std::uint32_t tl, std::uint32_t tr, std::uint32_t bl, std::uint32_t br,
                                  std::uint32_t coefTL, std::uint32_t coefTR, std::uint32_t coefBL,
                                  std::uint32_t coefBR, const TracePointMatch &trace) {
  const std::uint32_t x0 = unitMul(tl, coefTL);
  const std::uint32_t x1 = unitMul(tr, coefTR);
  const std::uint32_t x2 = unitMul(bl, coefBL);
  const std::uint32_t x3 = unitMul(br, coefBR);
  // Strictly left to right: the unit's adder chain.
  const std::uint32_t sum = unitAdd(unitAdd(unitAdd(x0, x1), x2), x3);
  if (trace.matched) {
    spdlog::info("x0 = tl({}) * coefTL({}) -> {}", unitShown(tl), unitShown(coefTL), unitShown(x0));
    spdlog::info("x1 = tr({}) * coefTR({}) -> {}", unitShown(tr), unitShown(coefTR), unitShown(x1));
    spdlog::info("x2 = bl({}) * coefBL({}) -> {}", unitShown(bl), unitShown(coefBL), unitShown(x2));
    spdlog::info("x3 = br({}) * coefBR({}) -> {}", unitShown(br), unitShown(coefBR), unitShown(x3));
    spdlog::info("interp = x0 + x1 + x2 + x3 -> {}", unitShown(sum));
  }
  return sum;
}

} // namespace kxtl::m30vpu
