// Cast: the entry, its checks and the dispatch on the destination type.
#include <cstring>

#include "eltwise/cast_to.h"
#include "kxtl/element_count.h"
#include "kxtl/native/eltwise.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

bool isCastType(ElementType type) {
  switch (type) {
#define KXTL_CAST_KNOWN(name) case ElementType::name:
    KXTL_ELTWISE_TYPES(KXTL_CAST_KNOWN)
#undef KXTL_CAST_KNOWN
    return true;
  default:
    return false;
  }
}

std::optional<std::string> castTypeFault(ElementType to, ElementType from) {
  if (to == from)
    return std::nullopt;
  if (!isCastType(to))
    return std::string("unknown element type: ") + getElementTypeName(to);
  if (!isCastType(from))
    return std::string("unknown element type: ") + getElementTypeName(from);
  return std::nullopt;
}

namespace {

// Elements of the tensor's data; 0 without data.
// The elements behind the tensor: none without data, nor beyond a count of
// 64 bits, which no host could have allocated.
long reachableCount(const Tensor &tensor) {
  if (!tensor.hasData() || tensor.storage->data == nullptr)
    return 0;
  return checkedElementCount(tensor).value_or(0);
}

bool sameView(const Tensor &a, const Tensor &b) {
  return a.rank == b.rank && a.getShape() == b.getShape() && a.getStrides() == b.getStrides() &&
         a.offset == b.offset && a.storage == b.storage;
}

// Equal types: fin's elements, in row-major order, into fout's first ones.
void copyElements(Tensor &fout, const Tensor &fin, long count) {
  Tensor out = toContiguous(fout);
  const Tensor in = toContiguous(fin);
  std::memmove(out.getMutableData<unsigned char>().data(), in.getData<unsigned char>().data(),
               static_cast<std::size_t>(count * fin.getElementByteWidth()));
  fillIfNotSameView(fout, out);
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult castApart(Tensor &, const Tensor &, bool);

LogicalResult Cast(Tensor &fout, const Tensor &fin, bool saturate) {
  return callBesideOutputs<InputReading::elementsInPlace>(&castApart, fout, fin, saturate);
}

static LogicalResult castApart(Tensor &fout, const Tensor &fin, bool saturate) {
  const bool convert = fin.type != fout.type;
  if (std::optional<std::string> fault = castTypeFault(fout.type, fin.type))
    return LogicalResult::failure(*fault);
  const long count = reachableCount(fin);
  if (count == 0)
    return LogicalResult::success();
  // The conversion writes fin's count of elements into fout.
  if (reachableCount(fout) < count)
    return LogicalResult::failure("fout does not hold fin's elements");
  if (!convert) {
    if (!sameView(fout, fin))
      copyElements(fout, fin, count);
    return LogicalResult::success();
  }
  const CastCall call{fout, fin, saturate};
  switch (fout.type) {
#define KXTL_CAST_DESTINATION(name)                                                                                    \
  case ElementType::name:                                                                                              \
    CastTo<ElementType::name>(fin.type, call);                                                                         \
    break;
    KXTL_ELTWISE_TYPES(KXTL_CAST_DESTINATION)
#undef KXTL_CAST_DESTINATION
  default:
    break;
  }
  return LogicalResult::success();
}

} // namespace kxtl::native
