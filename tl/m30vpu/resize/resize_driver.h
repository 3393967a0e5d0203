#pragma once
// The Resize2d walk over every output position and the drivers, one per
// interpolation, border and fout type, that choose its element body by fin's
// type. The instances are listed once, in KXTL_M30VPU_RESIZE_DRIVERS.

#include <vector>

#include "kxtl/context.h"
#include "kxtl/element_count.h"
#include "output_walk.h"
#include "resize_element.h"

namespace kxtl::m30vpu {

// The pad tensor of C elements of fin's type: the low 16 bits of padValue
// for the integer types; for f16 the nearest half of the integer in one
// rounding (an int64 is exact in double up to 2^53, far beyond the f16
// range), infinity from 65520 on.
template <typename Tin>
Tensor makeResizePadTensor(std::int64_t channels, std::int64_t padValue) {
  const long shape[] = {static_cast<long>(channels)};
  if constexpr (std::is_same_v<Tin, half>)
    return createFilledTensor<half>(shape, half(padValue).bits);
  else
    return createFilledTensor<Tin>(shape, static_cast<std::int32_t>(static_cast<std::uint32_t>(padValue)));
}

// Runs the element body at every output position.
template <ResizeInterpolation Interpolation, ResizeBorder Border, typename Tin, typename Tout>
void resize2dWalk(const Resize2dParams &params) {
  Tensor &fout = params.fout;
  const std::int64_t channels = fout.rank > 0 ? fout.shape[fout.rank - 1] : 0;
  const Tensor padTensor = makeResizePadTensor<Tin>(channels, params.padValue);
  // The call's own copy: a sink may set another point meanwhile.
  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  const bool tracing = !tracePoint.empty();
  TracePointMatch traceMatch{tracePoint, false};
  const Resize2dElementContext context{params.startH,   params.stepH,     params.startW,  params.stepW,
                                       params.interpolation, params.roundThreshold, params.clampToEdge,
                                       params.inHeight, params.inWidth,   params.fin,     padTensor,
                                       fout,            traceMatch,       tracing,        params.flushSubnormalOutput};
  const auto body = tracing ? &resize2dElement<Interpolation, Border, Tin, Tout, true>
                            : &resize2dElement<Interpolation, Border, Tin, Tout, false>;
  forEachOutputPosition(fout, [&](const long *coordinate, std::size_t count) { body(context, coordinate, count); });
}

// Chooses the element body by fin's type; any other type is refused before
// the pad tensor is made.
template <ResizeInterpolation Interpolation, ResizeBorder Border, typename Tout>
LogicalResult resize2dDriver(ElementType finType, const Resize2dParams &params) {
  switch (finType) {
  case ElementType::si16:
    resize2dWalk<Interpolation, Border, std::int16_t, Tout>(params);
    return LogicalResult::success();
  case ElementType::ui16:
    resize2dWalk<Interpolation, Border, std::uint16_t, Tout>(params);
    return LogicalResult::success();
  case ElementType::f16:
    resize2dWalk<Interpolation, Border, half, Tout>(params);
    return LogicalResult::success();
  default:
    return unknownElementType(finType);
  }
}

// Every driver: interpolation, border, fout's element type. The f16-output
// rows are the kernel's own loops; the others the integer drivers.
#define KXTL_M30VPU_RESIZE_BILINEAR_DRIVERS(X)                                                                         \
  X(bilinear, clamp, std::int16_t)                                                                                     \
  X(bilinear, clamp, std::uint16_t)                                                                                    \
  X(bilinear, clamp, half)                                                                                             \
  X(bilinear, pad, std::int16_t)                                                                                       \
  X(bilinear, pad, std::uint16_t)                                                                                      \
  X(bilinear, pad, half)
#define KXTL_M30VPU_RESIZE_NEAREST_DRIVERS(X)                                                                          \
  X(nearest, clamp, std::int16_t)                                                                                      \
  X(nearest, clamp, std::uint16_t)                                                                                     \
  X(nearest, clamp, half)                                                                                              \
  X(nearest, pad, std::int16_t)                                                                                        \
  X(nearest, pad, std::uint16_t)                                                                                       \
  X(nearest, pad, half)
#define KXTL_M30VPU_RESIZE_DRIVERS(X) KXTL_M30VPU_RESIZE_BILINEAR_DRIVERS(X) KXTL_M30VPU_RESIZE_NEAREST_DRIVERS(X)

// Declared here, instantiated by the instance files.
#define KXTL_M30VPU_RESIZE_DRIVER_INSTANCE(interpolation, border, tout)                                                \
  template LogicalResult resize2dDriver<ResizeInterpolation::interpolation, ResizeBorder::border, tout>(              \
      ElementType, const Resize2dParams &);
#define KXTL_M30VPU_RESIZE_DRIVER_EXTERN(interpolation, border, tout)                                                  \
  extern KXTL_M30VPU_RESIZE_DRIVER_INSTANCE(interpolation, border, tout)
KXTL_M30VPU_RESIZE_DRIVERS(KXTL_M30VPU_RESIZE_DRIVER_EXTERN)
#undef KXTL_M30VPU_RESIZE_DRIVER_EXTERN

// The bilinear half of the kernel: the bilinear drivers by border and fout.
LogicalResult resize2dBilinear(const Resize2dParams &params);

// The drivers by the names of the kernel's tables.
#define KXTL_M30VPU_RESIZE_DRIVER_ALIAS(name, interpolation, border)                                                   \
  template <typename Tout>                                                                                             \
  inline constexpr auto name##Driver = &resize2dDriver<ResizeInterpolation::interpolation, ResizeBorder::border, Tout>;
KXTL_M30VPU_RESIZE_BODY_NAMES(KXTL_M30VPU_RESIZE_DRIVER_ALIAS)
#undef KXTL_M30VPU_RESIZE_DRIVER_ALIAS

} // namespace kxtl::m30vpu
