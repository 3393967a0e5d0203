/*
 * Tells each pooling whether fout's and fin's element types suit it, by asking selectElementType
 * to find a type in a list and do nothing with it. The three checks differ in which tensor is
 * looked up first, which decides the message.
 */
#include "pool/pool_types.h"

#include "pool/pool_window.h"

namespace kxtl::native::pool {

std::optional<std::string> maxPoolTypeFault(const Tensor &fout, const Tensor &fin) {
  // Two listed but different types, such as f32 and f16, are reported as invalid.
  if (fin.type != fout.type || !selectElementType(fin.type, MaxPoolTypes{}, [](auto) {}))
    return unknownElementType(fin.type == fout.type ? fin.type : ElementType::invalid);
  return std::nullopt;
}

std::optional<std::string> indexedMaxPoolTypeFault(const Tensor &fout, const Tensor &fin) {
  if (!selectElementType(fout.type, MaxPoolTypes{}, [](auto) {}))
    return unknownElementType(fout.type);
  if (fin.type != fout.type)
    return "Invalid tensor type, fin and fout must have same element type";
  return std::nullopt;
}

std::optional<std::string> accumulatingPoolTypeFault(const Tensor &fout, const Tensor &fin) {
  if (!selectElementType(fin.type, AccumulatingPoolTypes{}, [](auto) {}))
    return unknownElementType(fin.type);
  if (fout.type != fin.type)
    return unknownElementType(fout.type);
  return std::nullopt;
}

} // namespace kxtl::native::pool
