/*
 * Gives each type tag the fixed text that conversionFailure shows as the received type; the
 * results are string literals, so no caller frees them.
 */
#include "ude/value.h"

namespace ude {

const char *getTypeTagName(TypeTag tag) {
  // Without a default label, compilers that check enum switches can report a tag added without a
  // name.
  switch (tag) {
  case TypeTag::Si4x2: return "si4x2";
  case TypeTag::Int8: return "int8_t";
  case TypeTag::UInt8: return "uint8_t";
  case TypeTag::Bool: return "bool";
  case TypeTag::Half: return "half";
  case TypeTag::Int16: return "int16_t";
  case TypeTag::UInt16: return "uint16_t";
  case TypeTag::Float: return "float";
  case TypeTag::Int32: return "int32_t";
  case TypeTag::UInt32: return "uint32_t";
  case TypeTag::Double: return "double";
  case TypeTag::Int64: return "int64_t";
  case TypeTag::UInt64: return "uint64_t";
  case TypeTag::Tensor: return "Tensor";
  case TypeTag::Vector: return "Vector";
  case TypeTag::Str: return "Str";
  case TypeTag::Ptr: return "Ptr";
  case TypeTag::TensorArray: return "Tensor[]";
  case TypeTag::FloatArray: return "float[]";
  case TypeTag::DoubleArray: return "double[]";
  case TypeTag::Int64Array: return "int64_t[]";
  }
  // A tag value matching no case still yields printable, non-null text.
  return "Unknown";
}

} // namespace ude
