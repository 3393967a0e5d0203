#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/element_type.h"
#include "kxtl/tensor.h"
#include "ude/invoke_result.h"
#include "ude/value.h"

namespace ude {

// Argument casters: one specialisation per parameter type (its type with
// reference and const removed). Each converts one host value into the
// invoker's temporary for that parameter and names the tag that
// registration records for it. A parameter type without a specialisation
// cannot be registered.
//
// cast(target, value, position): position is the parameter's index within
// its own list (inputs and outputs counted separately from 0) and serves the
// failure message only. On failure the target is left as it was (a list
// keeps the tensors converted before the failing record) and the message
// reads "The <position>-th parameter fails to convert. Kernel expect type is
// <expected>, but got a type <tag name>", the tag name being "invalid" for a
// null value and for a value whose payload cannot be read safely (a null
// pointer with a length, a rank outside 0-11).
//
// No caster converts between numeric types.
template <typename T, typename Enable = void>
struct TypeCaster;

// The message of a refused value, received named by name.
InvokeResult conversionFailure(std::uint64_t position, const char *expected, const char *received);
// The same, naming the value's tag, or "invalid" for a null value.
InvokeResult conversionFailure(std::uint64_t position, const char *expected, const Value *value);
// A "Tensor" descriptor with data whose byte size does not hold every element
// its shape and byte strides address (zero and negative strides included),
// or whose shape addresses more than kxtl::maxElementCount elements (zero
// strides let a few bytes stand for any count); a descriptor without data is
// a shape and has no bytes to check.
bool descriptorBytesShort(const Value &value);
// The refusal of such a descriptor: "The <position>-th parameter fails to
// convert. The tensor's <n> bytes do not hold the elements its shape and
// strides address", or for the count "The <position>-th parameter fails to
// convert. The tensor's shape addresses more than <maximum> elements".
InvokeResult shortDescriptorFailure(std::uint64_t position, const Value &value);
// An output "Tensor" descriptor with data and a dynamic (negative) extent,
// whose magnitude is the room its kernel may write: the refusal, as the
// reference records give it, where its bytes do not hold that room (or it
// lies off its type's alignment); success otherwise and for any other value.
InvokeResult dynamicRoomStatus(std::uint64_t position, const Value *value);
// "The <position>-th parameter fails to convert. The element type code
// 0x<code> has <width>-byte elements, a width no kernel moves" for a type
// kxtl::movableElementWidth refuses; success otherwise.
InvokeResult elementTypeStatus(std::uint64_t position, kxtl::ElementType type);
// The refusal of an output that reaches one element from two positions
// (kxtl::reachesAnElementTwice): "The <position>-th output must not reach
// one element from two positions".
InvokeResult repeatedOutputFailure(std::uint64_t position);

// "Tensor" descriptors become views over the host's buffer (never copied);
// "Ptr" values share the host's tensor's storage. Either view must pass
// the same checks first: a movable element width, every element inside the
// bytes (the descriptor's byte size, the storage's size past the tensor's
// offset), an admissible count and aligned elements.
template <>
struct TypeCaster<kxtl::Tensor> {
  static constexpr TypeTag tag = TypeTag::Tensor;
  static constexpr const char *expected = "Tensor";
  static InvokeResult cast(kxtl::Tensor &target, const Value *value, std::uint64_t position);
};

// "Tensor[]" only: each record converted as a single tensor, under the
// list's own position.
template <>
struct TypeCaster<std::vector<kxtl::Tensor>> {
  static constexpr TypeTag tag = TypeTag::TensorArray;
  static constexpr const char *expected = "Tensor[]";
  static InvokeResult cast(std::vector<kxtl::Tensor> &target, const Value *value, std::uint64_t position);
};

// The element-type code from a "uint64_t" value, all 64 bits.
template <>
struct TypeCaster<kxtl::ElementType> {
  static constexpr TypeTag tag = TypeTag::UInt64;
  static constexpr const char *expected = "uint64_t";
  static InvokeResult cast(kxtl::ElementType &target, const Value *value, std::uint64_t position);
};

template <>
struct TypeCaster<long> {
  static constexpr TypeTag tag = TypeTag::Int64;
  static constexpr const char *expected = "int64_t";
  static InvokeResult cast(long &target, const Value *value, std::uint64_t position);
};

template <>
struct TypeCaster<bool> {
  static constexpr TypeTag tag = TypeTag::Bool;
  static constexpr const char *expected = "bool";
  static InvokeResult cast(bool &target, const Value *value, std::uint64_t position);
};

template <>
struct TypeCaster<double> {
  static constexpr TypeTag tag = TypeTag::Double;
  static constexpr const char *expected = "double";
  static InvokeResult cast(double &target, const Value *value, std::uint64_t position);
};

template <>
struct TypeCaster<float> {
  static constexpr TypeTag tag = TypeTag::Float;
  static constexpr const char *expected = "float";
  static InvokeResult cast(float &target, const Value *value, std::uint64_t position);
};

// "Str" only: exactly the counted bytes, NULs included.
template <>
struct TypeCaster<std::string> {
  static constexpr TypeTag tag = TypeTag::Str;
  static constexpr const char *expected = "Str";
  static InvokeResult cast(std::string &target, const Value *value, std::uint64_t position);
};

// Number arrays take the whole elements that fit in the byte length, copied
// bit for bit; "Ptr" copies the host's vector.
template <>
struct TypeCaster<std::vector<long>> {
  static constexpr TypeTag tag = TypeTag::Int64Array;
  static constexpr const char *expected = "int64_t[]";
  static InvokeResult cast(std::vector<long> &target, const Value *value, std::uint64_t position);
};

template <>
struct TypeCaster<std::vector<double>> {
  static constexpr TypeTag tag = TypeTag::DoubleArray;
  static constexpr const char *expected = "double[]";
  static InvokeResult cast(std::vector<double> &target, const Value *value, std::uint64_t position);
};

template <>
struct TypeCaster<std::vector<float>> {
  static constexpr TypeTag tag = TypeTag::FloatArray;
  static constexpr const char *expected = "float[]";
  static InvokeResult cast(std::vector<float> &target, const Value *value, std::uint64_t position);
};

// Returns an output to the host after a successful call. A "Tensor"
// descriptor receives the element type, rank, extents and byte strides (its
// data pointer and size stay); a "Ptr" value's tensor is assigned the output,
// sharing its storage. Any other value, or a descriptor without room for the
// extents and strides, fails without a message and nothing is written.
InvokeResult writeBackOutput(const kxtl::Tensor &tensor, Value *value);

} // namespace ude
