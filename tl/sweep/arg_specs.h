#pragma once

#include <string>
#include <utility>
#include <vector>

#include "call.h"

// The arguments of a base call written by hand, one helper a tag.
namespace sweep::args {

inline ArgSpec tensor(ElementType type, std::vector<long> shape, std::vector<double> values = {}) {
  ArgSpec arg;
  arg.tensor.type = type;
  arg.tensor.shape = std::move(shape);
  arg.tensor.values = std::move(values);
  return arg;
}

// An output whose extents its config leaves as the host gives them.
inline ArgSpec room(ElementType type, std::vector<long> shape) {
  ArgSpec arg = tensor(type, std::move(shape));
  arg.extentsForConfig = true;
  return arg;
}

// An operand left out: a descriptor of no type and no data.
inline ArgSpec absent() {
  ArgSpec arg = tensor(ElementType::invalid, {});
  arg.tensor.nullData = true;
  return arg;
}

inline ArgSpec integer(long value) {
  ArgSpec arg;
  arg.tag = TypeTag::Int64;
  arg.bits = static_cast<std::uint64_t>(value);
  return arg;
}

inline ArgSpec real32(float value) {
  ArgSpec arg;
  arg.tag = TypeTag::Float;
  arg.bits = floatBits(value);
  return arg;
}

inline ArgSpec flag(bool value) {
  ArgSpec arg;
  arg.tag = TypeTag::Bool;
  arg.bits = value ? 1 : 0;
  return arg;
}

// An array argument: each value's bits one word.
template <class Value, class Bits>
ArgSpec arrayOf(TypeTag tag, const std::vector<Value> &values, Bits bits) {
  ArgSpec arg;
  arg.tag = tag;
  for (const Value value : values)
    arg.words.push_back(bits(value));
  return arg;
}

inline ArgSpec integers(std::vector<long> values) {
  return arrayOf(TypeTag::Int64Array, values,
               [](long value) { return static_cast<std::uint64_t>(value); });
}

inline ArgSpec reals32(std::vector<float> values) {
  return arrayOf(TypeTag::FloatArray, values, floatBits);
}

inline ArgSpec text(std::string value) {
  ArgSpec arg;
  arg.tag = TypeTag::Str;
  arg.text = std::move(value);
  return arg;
}

inline ArgSpec tensors(std::vector<ArgSpec> elements) {
  ArgSpec arg;
  arg.tag = TypeTag::TensorArray;
  for (ArgSpec &element : elements)
    arg.tensors.push_back(std::move(element.tensor));
  return arg;
}

inline ArgSpec reals64(std::vector<double> values) {
  return arrayOf(TypeTag::DoubleArray, values, doubleBits);
}

// A scalar of the host's double type.
inline ArgSpec real64(double value) {
  ArgSpec arg;
  arg.tag = TypeTag::Double;
  arg.bits = doubleBits(value);
  return arg;
}

} // namespace sweep::args
