// Kernels that compute nothing of their own: View, DummyOutput and the
// native build-information printer.
#include <cstring>
#include <iostream>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/native/matmul.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

namespace {

bool dummyOutputType(ElementType type) {
  switch (type) {
  case ElementType::f16:
  case ElementType::f32:
  case ElementType::f64:
  case ElementType::si8:
  case ElementType::si16:
  case ElementType::si32:
  case ElementType::si64:
  case ElementType::ui8:
  case ElementType::ui16:
  case ElementType::ui32:
  case ElementType::ui64:
  case ElementType::bool8:
    return true;
  default:
    return false;
  }
}

#if defined(__aarch64__)
constexpr const char *architecture = "aarch64";
#elif defined(__x86_64__)
constexpr const char *architecture = "x86_64";
#else
constexpr const char *architecture = "unknown";
#endif

} // namespace

// A view writes nothing, but a direct caller's view past its Storage is
// refused as a record refuses it.
LogicalResult View(Tensor &out, const Tensor &a) {
  return refuseUnfitViewsAsGiven<1, Tensor &, const Tensor &>(out, a);
}
LogicalResult View(Tensor &out, const Tensor &a, const Tensor &b) {
  return refuseUnfitViewsAsGiven<1, Tensor &, const Tensor &, const Tensor &>(out, a, b);
}
LogicalResult View(Tensor &out, const Tensor &a, const Tensor &b, const Tensor &c) {
  return refuseUnfitViewsAsGiven<1, Tensor &, const Tensor &, const Tensor &, const Tensor &>(out, a, b, c);
}
LogicalResult View(Tensor &out, const Tensor &a, const Tensor &b, const Tensor &c, const Tensor &d) {
  return refuseUnfitViewsAsGiven<1, Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &>(out, a, b,
                                                                                                          c, d);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dummyOutputApart(Tensor &);

LogicalResult DummyOutput(Tensor &fout) { return callBesideOutputs<InputReading::elements>(&dummyOutputApart, fout); }

static LogicalResult dummyOutputApart(Tensor &fout) {
  if (!dummyOutputType(fout.type))
    return unknownElementType(fout.type);
  if (!fout.hasData() || fout.storage->data == nullptr)
    return LogicalResult::success();
  // Only the viewed elements: storage between them belongs to others.
  const long width = fout.getElementByteWidth();
  char *base = static_cast<char *>(fout.storage->data) + fout.offset;
  std::vector<long> coordinate(static_cast<std::size_t>(fout.rank), 0);
  while (true) {
    long position = 0;
    for (long d = 0; d < fout.rank; ++d)
      position += coordinate[static_cast<std::size_t>(d)] * fout.strides[d];
    std::memset(base + position, 0, static_cast<std::size_t>(width));
    long d = fout.rank;
    while (d-- > 0) {
      if (++coordinate[static_cast<std::size_t>(d)] < fout.shape[d])
        break;
      coordinate[static_cast<std::size_t>(d)] = 0;
    }
    if (d < 0)
      break;
  }
  return LogicalResult::success();
}

LogicalResult PrintCompileInfo(Tensor &) {
  std::cout << "Cpu architecture: " << architecture << "\n";
  return LogicalResult::success();
}

} // namespace kxtl::native
