// The quantisation entries called directly with fout at an odd byte of its
// storage (no record admits such a view, a direct caller may pass one): the
// values of an aligned fout, every element stored through a byte copy, so
// that the undefined-behaviour sanitizer sees no misaligned store.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kxtl/qvx/unary.h"
#include "qvx_unary_support.h"

namespace kxtl::qvx::test {
namespace odd_byte_output_cases {

using Call = std::function<LogicalResult(Tensor &, const Tensor &)>;

// A packed [2, columns] view of type at byte offset of a buffer of its own.
Tensor at(ElementType type, long offset, long columns) {
  const long width = getElementByteWidth(type);
  Tensor buffer = zeros({offset + 2 * columns * width}, ElementType::ui8);
  return Tensor({2, columns}, {columns * width, width}, type, offset, buffer.storage);
}

std::vector<unsigned char> elementBytes(const Tensor &tensor) {
  const auto *first = static_cast<const unsigned char *>(tensor.storage->data) + tensor.offset;
  return std::vector<unsigned char>(first, first + tensor.shape[0] * tensor.shape[1] * tensor.getElementByteWidth());
}

struct Case {
  std::string name;
  ElementType in;
  ElementType out;
  Call call;
};

TEST(QvxQuantOddByteOutput, ValuesOfAnAlignedOutputThroughByteCopies) {
  const std::vector<double> one = {0.25};
  const std::vector<long> zero = {3};
  const std::vector<double> perRow = {0.5, 2.0};
  const std::vector<long> perRowZero = {-1, 4};
  std::vector<Case> cases;
  for (ElementType in : {ElementType::si8, ElementType::si16, ElementType::si32}) {
    const std::string type = getElementTypeName(in);
    cases.push_back({"Dequantize " + type, in, ElementType::f32,
                     [&](Tensor &o, const Tensor &i) { return Dequantize(o, i, one, zero, false, 0); }});
    cases.push_back({"Dcast " + type, in, ElementType::f32,
                     [&](Tensor &o, const Tensor &i) { return Dcast(o, i, one, zero, false, 0); }});
    cases.push_back({"Dequantize per axis " + type, in, ElementType::f32,
                     [&](Tensor &o, const Tensor &i) { return Dequantize(o, i, perRow, perRowZero, true, 0); }});
  }
  for (ElementType out : {ElementType::si8, ElementType::si16}) {
    const std::string type = getElementTypeName(out);
    cases.push_back({"Quantize " + type, ElementType::f32, out,
                     [&](Tensor &o, const Tensor &i) { return Quantize(o, i, one, zero, false, 0, false); }});
    cases.push_back({"Qcast " + type, ElementType::f32, out,
                     [&](Tensor &o, const Tensor &i) { return Qcast(o, i, one, zero, false, 0, false, false); }});
    cases.push_back({"Quantize per axis " + type, ElementType::f32, out,
                     [&](Tensor &o, const Tensor &i) { return Quantize(o, i, perRow, perRowZero, true, 0, false); }});
  }
  // Rows long enough for the loops' vectorised bodies, which would store
  // whole vectors at an odd address.
  for (const Case &c : cases)
    for (const long columns : {3L, 300L}) {
      SCOPED_TRACE(c.name + " of " + std::to_string(2 * columns));
      Tensor fin = zeros({2, columns}, c.in);
      auto *bytes = static_cast<unsigned char *>(fin.storage->data);
      const long width = getElementByteWidth(c.in);
      for (long i = 0; i < 2 * columns; ++i) {
        if (c.in == ElementType::f32) {
          const float v = static_cast<float>(i) * 1.75f - 4.0f;
          std::memcpy(bytes + i * width, &v, sizeof v);
        } else {
          const std::int64_t v = i % 11 * 7 - 20;
          std::memcpy(bytes + i * width, &v, static_cast<std::size_t>(width));
        }
      }
      Tensor aligned = at(c.out, 0, columns);
      ASSERT_TRUE(c.call(aligned, fin).succeeded);
      for (long offset : {1L, 3L}) {
        Tensor odd = at(c.out, offset, columns);
        ASSERT_TRUE(c.call(odd, fin).succeeded) << offset;
        EXPECT_EQ(elementBytes(odd), elementBytes(aligned)) << offset;
      }
    }
}

} // namespace odd_byte_output_cases
} // namespace kxtl::qvx::test
