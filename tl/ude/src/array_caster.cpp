// Casters of integer, double and float arrays.
#include <cstring>

#include "kxtl/allocation_error.h"
#include "payload.h"
#include "ude/type_caster.h"

namespace ude {

using detail::malformedName;
using detail::payloadPointer;

namespace {

// Whole elements that fit in the byte length, copied in one block; "Ptr"
// copies the host's vector.
template <typename E>
InvokeResult castArray(std::vector<E> &target, const Value *value, std::uint64_t position, TypeTag arrayTag,
                       const char *expected) {
  if (value == nullptr)
    return conversionFailure(position, expected, value);
  if (value->tag == TypeTag::Ptr) {
    const std::vector<E> *host = payloadPointer<const std::vector<E>>(*value, 0);
    if (host == nullptr)
      return conversionFailure(position, expected, malformedName);
    target = *host;
    return {};
  }
  if (value->tag != arrayTag)
    return conversionFailure(position, expected, value);
  const E *elements = payloadPointer<const E>(*value, 0);
  const std::uint64_t bytes = value->payload[1];
  if ((elements == nullptr && bytes != 0) || !detail::hostSpanPossible(elements, bytes))
    return conversionFailure(position, expected, malformedName);
  const std::size_t count = bytes / sizeof(E);
  // The length is the host's: a list no memory holds is refused before it
  // is allocated (the invoker reports what could not be allocated).
  kxtl::requireAllocatable(count * sizeof(E), "number list storage");
  target.resize(count);
  if (count != 0)
    std::memcpy(target.data(), elements, count * sizeof(E));
  return {};
}

} // namespace

InvokeResult TypeCaster<std::vector<long>>::cast(std::vector<long> &target, const Value *value,
                                                 std::uint64_t position) {
  return castArray(target, value, position, tag, expected);
}

InvokeResult TypeCaster<std::vector<double>>::cast(std::vector<double> &target, const Value *value,
                                                   std::uint64_t position) {
  return castArray(target, value, position, tag, expected);
}

InvokeResult TypeCaster<std::vector<float>>::cast(std::vector<float> &target, const Value *value,
                                                  std::uint64_t position) {
  return castArray(target, value, position, tag, expected);
}

} // namespace ude
