#pragma once

// The resize drivers: one per mode, rounding, border form and output type,
// each serving the four input types. A driver builds the pad vector, takes
// the trace decision once and runs one row loop per output row.

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/element_type.h"
#include "kxtl/logical_result.h"
#include "kxtl/repeated_elements.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "resize_records.h"
#include "resize_row.h"

namespace kxtl::m25::dsu {

// A tensor with no empty dimension is read or written through its storage.
inline bool resizeLacksStorage(const Tensor &tensor) {
  return findNonPositiveDim(tensor.getShape()) == tensor.getShape().end() && !kxtl::storageHasBytes(tensor);
}

// What the rows rely on and no caller may be trusted with: a rank of at
// least 3, matching batch extents and channels, two-value start and step,
// elements of the widths the row reads and writes, dense channels, storage
// behind every element, an output that holds each element once, and a
// pixel to clamp to.
inline LogicalResult checkResizeOperands(const DsuResizeArgs &args, ElementType inputType, std::size_t outputWidth,
                                         bool clamp) {
  const Tensor &fin = args.finWork;
  const Tensor &fout = args.foutWork;
  if (fin.rank < 3 || fout.rank != fin.rank)
    return LogicalResult::failure("resize needs input and output of the same rank, at least 3");
  if (fin.getElementByteWidth() != static_cast<std::int64_t>(getElementByteWidth(inputType)) ||
      fout.getElementByteWidth() != static_cast<std::int64_t>(outputWidth))
    return LogicalResult::failure("resize tensors differ in element width from the element types");
  // A single channel is read at the pixel itself, whatever its stride.
  for (const Tensor *tensor : {&fin, &fout})
    if (tensor->shape[tensor->rank - 1] > 1 && tensor->strides[tensor->rank - 1] != tensor->getElementByteWidth())
      return LogicalResult::failure("resize needs tensors with dense channels");
  if (resizeLacksStorage(fin) || resizeLacksStorage(fout))
    return LogicalResult::failure("resize input or output has no storage");
  if (reachesAnElementTwice(fout))
    return LogicalResult::failure("resize output reaches one element from two positions");
  for (std::int64_t d = 0; d + 3 < fin.rank; ++d)
    if (fin.shape[d] != fout.shape[d])
      return LogicalResult::failure("resize input and output differ in batch dimension " + std::to_string(d));
  if (fin.shape[fin.rank - 1] != fout.shape[fout.rank - 1] || args.fout.rank < 1 ||
      args.fout.shape[args.fout.rank - 1] != fout.shape[fout.rank - 1])
    return LogicalResult::failure("resize input and output differ in channels");
  if (args.inH != fin.shape[fin.rank - 3] || args.inW != fin.shape[fin.rank - 2])
    return LogicalResult::failure("resize input height or width differs from the input");
  if (args.start.size() != 2 || args.step.size() != 2)
    return LogicalResult::failure("resize start and step need two values each");
  if (clamp && (args.inH < 1 || args.inW < 1))
    return LogicalResult::failure("resize cannot clamp to the border of an empty input");
  return LogicalResult::success();
}

// tracePoint is the caller's own copy of the context's trace point.
template <typename In, typename Out, bool Round, bool Nearest, bool Clamp>
LogicalResult runResizeDriver(const DsuResizeArgs &args, ude::ArrayRef<long> tracePoint) {
  const long channels = args.fout.shape[args.fout.rank - 1];
  const Tensor padVector = Tensor::full<In>(ude::ArrayRef<long>(&channels, 1), static_cast<In>(args.padValue));
  // The clamping rows never read the pad vector; the others would read
  // through a null pointer.
  if (!Clamp && channels > 0 && !padVector.hasData())
    return LogicalResult::failure("cannot allocate the resize pad vector");
  const auto pad = padVector.getMutableRef<In, 1, true>();
  const bool traced = !tracePoint.empty();
  DsuResizeTrace trace{tracePoint, false};
  const DsuResizeRowCtx<In> ctx{args.finWork, args.foutWork, args.start, args.step,      args.clampBorder,
                                args.inH,     args.fracBits, args.mode,  args.mask,      args.inW,
                                pad,          trace,         traced,     args.roundShift};
  const Tensor &fout = args.foutWork;
  const std::size_t leading = static_cast<std::size_t>(fout.rank - 2);
  std::int64_t count = 1;
  for (std::size_t d = 0; d < leading && count > 0; ++d)
    count = fout.shape[d] < 1 ? 0 : count * fout.shape[d];
  const std::vector<long> strides = getStrides(ude::ArrayRef<long>(fout.shape, leading), 1);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::vector<long> coord = getCoord(i, ude::ArrayRef<long>(fout.shape, leading), strides);
    if (traced)
      DsuResizeRowTraced<In, Out, Round, Nearest, Clamp>(ctx, coord);
    else if constexpr (Clamp)
      DsuResizeRowClamped<In, Out, Round, Nearest>(ctx, coord);
    else
      DsuResizeRow<In, Out, Round, Nearest>(ctx, coord);
  }
  return LogicalResult::success();
}

// One member per mode, rounding, border form and output type; the input
// type is dispatched here. Nothing is written on failure. The trace point
// is a copy that stays unchanged for the whole call.
template <typename Out, bool Round, bool Nearest, bool Clamp>
LogicalResult DsuResizeDispatch(ElementType inputType, const DsuResizeArgs &args, ude::ArrayRef<long> tracePoint) {
  if (inputType != ElementType::si8 && inputType != ElementType::ui8 && inputType != ElementType::si16 &&
      inputType != ElementType::ui16)
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(inputType));
  if (LogicalResult checked = checkResizeOperands(args, inputType, sizeof(Out), Clamp); checked.failed())
    return checked;
  switch (inputType) {
  case ElementType::si8:
    return runResizeDriver<signed char, Out, Round, Nearest, Clamp>(args, tracePoint);
  case ElementType::ui8:
    return runResizeDriver<unsigned char, Out, Round, Nearest, Clamp>(args, tracePoint);
  case ElementType::si16:
    return runResizeDriver<short, Out, Round, Nearest, Clamp>(args, tracePoint);
  default:
    return runResizeDriver<unsigned short, Out, Round, Nearest, Clamp>(args, tracePoint);
  }
}

} // namespace kxtl::m25::dsu

namespace kxtl::m25::dsu {

// Instantiated once, spread over one source per output type.
#define KXTL_RESIZE_DRIVERS_OF(out)                                                                                    \
  extern template LogicalResult DsuResizeDispatch<out, false, false, false>(ElementType, const DsuResizeArgs &,        \
                                                                            ude::ArrayRef<long>);                      \
  extern template LogicalResult DsuResizeDispatch<out, false, false, true>(ElementType, const DsuResizeArgs &,         \
                                                                           ude::ArrayRef<long>);                       \
  extern template LogicalResult DsuResizeDispatch<out, false, true, false>(ElementType, const DsuResizeArgs &,         \
                                                                           ude::ArrayRef<long>);                       \
  extern template LogicalResult DsuResizeDispatch<out, false, true, true>(ElementType, const DsuResizeArgs &,          \
                                                                          ude::ArrayRef<long>);                        \
  extern template LogicalResult DsuResizeDispatch<out, true, false, false>(ElementType, const DsuResizeArgs &,         \
                                                                           ude::ArrayRef<long>);                       \
  extern template LogicalResult DsuResizeDispatch<out, true, false, true>(ElementType, const DsuResizeArgs &,          \
                                                                          ude::ArrayRef<long>);                        \
  extern template LogicalResult DsuResizeDispatch<out, true, true, false>(ElementType, const DsuResizeArgs &,          \
                                                                          ude::ArrayRef<long>);                        \
  extern template LogicalResult DsuResizeDispatch<out, true, true, true>(ElementType, const DsuResizeArgs &,           \
                                                                         ude::ArrayRef<long>);
KXTL_RESIZE_DRIVERS_OF(signed char)
KXTL_RESIZE_DRIVERS_OF(unsigned char)
KXTL_RESIZE_DRIVERS_OF(short)
KXTL_RESIZE_DRIVERS_OF(unsigned short)
#undef KXTL_RESIZE_DRIVERS_OF

using DsuResizeDriver = LogicalResult (*)(ElementType, const DsuResizeArgs &, ude::ArrayRef<long>);

// The member for an output type, rounding, mode and border form; null for an
// output type that no member writes.
DsuResizeDriver resizeDriverFor(ElementType outputType, bool round, bool nearest, bool clamp);

} // namespace kxtl::m25::dsu
