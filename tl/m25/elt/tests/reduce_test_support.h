#pragma once

// Operands of the channel reductions' tests: fout with a sentinel in every
// channel, views whose channels are not packed, and tensors without data.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/library_manager.h"
#include "kxtl/m25/elt.h"
#include "m25_test_support.h"

namespace elttest {

using kxtl::ElementType;
using kxtl::RoundMode;
using kxtl::Tensor;

// Every element of the output starts as this value, so that a refused call
// and the channels past 0 can be seen untouched.
constexpr int sentinel = 77;

inline Tensor output(ElementType type, std::vector<long> shape) {
  switch (type) {
  case ElementType::si8:
    return m25test::filled<std::int8_t>(shape, type, sentinel);
  case ElementType::si16:
    return m25test::filled<std::int16_t>(shape, type, sentinel);
  default:
    return m25test::filled<std::int32_t>(shape, type, sentinel);
  }
}

// A tensor of an si8, si16 or bool8 type holding values (0 past them).
inline Tensor ofType(ElementType type, std::vector<long> shape, const std::vector<int> &values) {
  switch (type) {
  case ElementType::si8:
    return m25test::si8(shape, values);
  case ElementType::si16:
    return m25test::si16(shape, values);
  default:
    return m25test::tensorOf<std::uint8_t>(shape, type, std::vector<std::uint8_t>(values.begin(), values.end()));
  }
}

// Every element of an si8, ui8, bool8, si16 or si32 tensor as a value, each
// read at its type's width: a wider read would take bytes past the
// elements, which nobody wrote.
inline std::vector<std::int64_t> outputValues(const Tensor &fout) {
  std::vector<std::int64_t> values;
  auto take = [&](auto span) { values.assign(span.begin(), span.end()); };
  switch (fout.type) {
  case ElementType::si8:
    take(m25test::valuesOf<std::int8_t>(fout));
    break;
  case ElementType::ui8:
  case ElementType::bool8:
    take(m25test::valuesOf<std::uint8_t>(fout));
    break;
  case ElementType::si16:
    take(m25test::valuesOf<std::int16_t>(fout));
    break;
  case ElementType::si32:
    take(m25test::valuesOf<std::int32_t>(fout));
    break;
  default:
    ADD_FAILURE() << "no reading of the elements of " << kxtl::getElementTypeName(fout.type);
  }
  return values;
}

// Channel 0 of every position.
inline std::vector<std::int64_t> channelZero(const Tensor &fout) {
  const std::vector<std::int64_t> all = outputValues(fout);
  std::vector<std::int64_t> first;
  for (std::size_t i = 0; i < all.size(); i += static_cast<std::size_t>(fout.shape[3]))
    first.push_back(all[i]);
  return first;
}

// Runs every refusal case: the call fails with the case's message, and an
// output that holds data keeps its elements.
template <typename Case, typename Call> void expectRefusals(const std::vector<Case> &cases, Call call) {
  for (const Case &c : cases) {
    Tensor out = c.fout;
    const std::vector<std::int64_t> before = out.hasData() ? outputValues(out) : std::vector<std::int64_t>{};
    const kxtl::LogicalResult result = call(out, c);
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    if (out.hasData()) {
      EXPECT_EQ(outputValues(out), before) << c.message;
    }
  }
}

// The record a host finds under name in the reference library: an
// implementation without a config function.
inline const ude::Kernel *findImplOnly(const std::string &name) {
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), name);
  EXPECT_NE(kernel, nullptr) << name;
  if (kernel != nullptr) {
    EXPECT_EQ(kernel->config, nullptr) << name;
  }
  return kernel;
}

// A view of tensor's elements whose last axis steps over every other element
// of a storage twice as long: the rows must be copied before they are read.
template <typename T> Tensor spreadChannels(const Tensor &packed) {
  std::vector<long> shape(packed.getShape().begin(), packed.getShape().end());
  std::vector<long> wide = shape;
  wide.back() *= 2;
  Tensor storage = kxtl::allocateContiguousTensor(wide, packed.type);
  std::vector<long> strides(storage.getStrides().begin(), storage.getStrides().end());
  strides.back() *= 2;
  Tensor view(shape, strides, packed.type, 0, storage.storage);
  view.fill(packed, {}, {});
  return view;
}

// A tensor of a shape and type whose elements are nowhere stored.
inline Tensor withoutData(ElementType type, std::vector<long> shape) {
  std::vector<long> strides(shape.size(), 1);
  return Tensor(shape, strides, type, 0, nullptr);
}

} // namespace elttest
