// Scalar and string casters, and the one conversion message.
#include "ude/type_caster.h"

#include <cstring>

#include <fmt/format.h>

#include "kxtl/allocation_error.h"
#include "kxtl/operand_separation.h"
#include "payload.h"

namespace ude {

using detail::malformedName;
using detail::payloadPointer;
using detail::payloadScalar;

InvokeResult conversionFailure(std::uint64_t position, const char *expected, const char *received) {
  return failureWithMessage(kxtl::conversionFailureText(position, expected, received));
}

InvokeResult conversionFailure(std::uint64_t position, const char *expected, const Value *value) {
  return conversionFailure(position, expected, value == nullptr ? "invalid" : getTypeTagName(value->tag));
}

namespace {

// A scalar from its own tag (the payload's leading bytes) or from "Ptr"
// (the bytes at the host's address).
template <typename T>
InvokeResult castScalar(T &target, const Value *value, std::uint64_t position, TypeTag ownTag, const char *expected) {
  if (value == nullptr)
    return conversionFailure(position, expected, value);
  if (value->tag == ownTag) {
    target = payloadScalar<T>(*value);
    return {};
  }
  if (value->tag == TypeTag::Ptr) {
    const T *host = payloadPointer<const T>(*value, 0);
    if (host == nullptr)
      return conversionFailure(position, expected, malformedName);
    std::memcpy(&target, host, sizeof(T));
    return {};
  }
  return conversionFailure(position, expected, value);
}

} // namespace

InvokeResult TypeCaster<long>::cast(long &target, const Value *value, std::uint64_t position) {
  return castScalar(target, value, position, tag, expected);
}

InvokeResult TypeCaster<bool>::cast(bool &target, const Value *value, std::uint64_t position) {
  // Read as a byte: a host byte other than 0 or 1 must not become an invalid bool.
  unsigned char byte = 0;
  InvokeResult status = castScalar(byte, value, position, tag, expected);
  if (status.success)
    target = byte != 0;
  return status;
}

InvokeResult TypeCaster<double>::cast(double &target, const Value *value, std::uint64_t position) {
  return castScalar(target, value, position, tag, expected);
}

InvokeResult TypeCaster<float>::cast(float &target, const Value *value, std::uint64_t position) {
  return castScalar(target, value, position, tag, expected);
}

InvokeResult TypeCaster<std::string>::cast(std::string &target, const Value *value, std::uint64_t position) {
  if (value == nullptr || value->tag != tag)
    return conversionFailure(position, expected, value);
  const char *text = payloadPointer<const char>(*value, 0);
  const std::uint64_t length = value->payload[1];
  if (length == 0) {
    target.clear();
    return {};
  }
  if (text == nullptr || !detail::hostSpanPossible(text, length))
    return conversionFailure(position, expected, malformedName);
  // The length is the host's: a string no memory holds is refused before
  // it is allocated (the invoker reports what could not be allocated).
  kxtl::requireAllocatable(length, "string storage");
  target.assign(text, length);
  return {};
}

} // namespace ude
