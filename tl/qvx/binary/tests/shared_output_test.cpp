// Every fast binary row with its output over an operand's bytes: one to
// three elements after it (a running chain, had the loop read what it wrote),
// over a row or one element an operand broadcasts, and in place over the
// operand's very view. Called directly and through the fast library's
// record, each gives what separate buffers give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/library_manager.h"
#include "kxtl/qvx/binary.h"

namespace kxtl::qvx::test {
namespace shared_output_cases {

using Entry = LogicalResult (*)(Tensor &, const Tensor &, const Tensor &);

struct Row {
  const char *name;
  Entry entry;
  ElementType in;
  ElementType out;
};

// Each row in a type its fast loop takes.
const std::vector<Row> rows = {
    {"Add", &qvx::Add, ElementType::f32, ElementType::f32},
    {"Add", &qvx::Add, ElementType::si32, ElementType::si32},
    {"Sub", &qvx::Sub, ElementType::f32, ElementType::f32},
    {"Mul", &qvx::Mul, ElementType::f32, ElementType::f32},
    {"Mul", &qvx::Mul, ElementType::si8, ElementType::si8},
    {"Div", &qvx::Div, ElementType::f32, ElementType::f32},
    {"Pow", &qvx::Pow, ElementType::f32, ElementType::f32},
    {"Pow", &qvx::Pow, ElementType::si32, ElementType::si32},
    {"Max", &qvx::Max, ElementType::f32, ElementType::f32},
    {"Min", &qvx::Min, ElementType::si32, ElementType::si32},
    {"Equal", &qvx::Equal, ElementType::f32, ElementType::bool8},
    {"Greater", &qvx::Greater, ElementType::f32, ElementType::bool8},
    {"GreaterEqual", &qvx::GreaterEqual, ElementType::si32, ElementType::bool8},
    {"Less", &qvx::Less, ElementType::f32, ElementType::bool8},
    {"LessEqual", &qvx::LessEqual, ElementType::si32, ElementType::bool8},
    {"LogicalAnd", &qvx::LogicalAnd, ElementType::bool8, ElementType::bool8},
    {"LogicalOr", &qvx::LogicalOr, ElementType::bool8, ElementType::bool8},
};

// The bytes of values in type.
std::vector<unsigned char> encode(ElementType type, const std::vector<double> &values) {
  const long width = getElementByteWidth(type);
  std::vector<unsigned char> bytes(values.size() * static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < values.size(); ++i) {
    unsigned char *at = bytes.data() + i * static_cast<std::size_t>(width);
    if (type == ElementType::f32) {
      const float v = static_cast<float>(values[i]);
      std::memcpy(at, &v, sizeof v);
    } else if (type == ElementType::si32) {
      const auto v = static_cast<std::int32_t>(values[i]);
      std::memcpy(at, &v, sizeof v);
    } else if (type == ElementType::si8) {
      *at = static_cast<unsigned char>(static_cast<signed char>(values[i]));
    } else {
      *at = values[i] != 0 ? 1 : 0;
    }
  }
  return bytes;
}

std::vector<long> packed(ElementType type, const std::vector<long> &shape) {
  std::vector<long> strides(shape.size());
  long stride = getElementByteWidth(type);
  for (std::size_t d = shape.size(); d-- > 0;) {
    strides[d] = stride;
    stride *= shape[d];
  }
  return strides;
}

long count(const std::vector<long> &shape) {
  long n = 1;
  for (long extent : shape)
    n *= extent;
  return n;
}

// A packed tensor of type over its own storage holding bytes.
Tensor tensorOf(ElementType type, const std::vector<long> &shape, const std::vector<unsigned char> &bytes) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (!bytes.empty())
    std::memcpy(static_cast<char *>(tensor.storage->data) + tensor.offset, bytes.data(), bytes.size());
  return tensor;
}

// The bytes of a packed tensor's elements.
std::vector<unsigned char> bytesOf(const Tensor &tensor) {
  const auto *first = static_cast<const unsigned char *>(tensor.storage->data) + tensor.offset;
  return std::vector<unsigned char>(first, first + count(tensor.getShape().vec()) * tensor.getElementByteWidth());
}

// Where out lies: over lhs (under 0) or rhs (under 1), shift elements of the
// wider of the two types after its first byte.
struct Placement {
  int under;
  long shift;
};

struct Shapes {
  std::vector<long> lhs;
  std::vector<long> rhs;
  std::vector<long> out;
};

// Operands that differ element by element, every divisor and exponent
// small and positive, so that a value read after out overwrote it shows.
std::vector<double> lhsValues(const Row &row, long n) {
  std::vector<double> values;
  for (long i = 0; i < n; ++i)
    values.push_back(row.in == ElementType::bool8 ? (i % 3 != 1) : static_cast<double>((i * 5) % 7 + 1));
  return values;
}
std::vector<double> rhsValues(const Row &row, long n) {
  std::vector<double> values;
  for (long i = 0; i < n; ++i)
    values.push_back(row.in == ElementType::bool8 ? (i % 2 == 0) : static_cast<double>(i % 3 + 2));
  return values;
}

// One call's buffers: the operand under out and out in one buffer, the
// other operand in its own.
struct Call {
  std::vector<unsigned char> shared;
  std::vector<unsigned char> other;
  long outOffset = 0;
  long sharedSize = 0;
};

Call lay(const Row &row, const Shapes &shapes, Placement placement) {
  const long width = std::max(getElementByteWidth(row.in), getElementByteWidth(row.out));
  const std::vector<double> l = lhsValues(row, count(shapes.lhs));
  const std::vector<double> r = rhsValues(row, count(shapes.rhs));
  Call call;
  std::vector<unsigned char> under = encode(row.in, placement.under == 0 ? l : r);
  call.other = encode(row.in, placement.under == 0 ? r : l);
  call.outOffset = placement.shift * width;
  const long outBytes = count(shapes.out) * getElementByteWidth(row.out);
  call.sharedSize = std::max(static_cast<long>(under.size()), call.outOffset + outBytes);
  call.shared.assign(static_cast<std::size_t>(call.sharedSize), 0);
  std::memcpy(call.shared.data(), under.data(), under.size());
  return call;
}

// The out bytes of the row over separate buffers.
std::vector<unsigned char> separately(const Row &row, const Shapes &shapes) {
  const Tensor lhs = tensorOf(row.in, shapes.lhs, encode(row.in, lhsValues(row, count(shapes.lhs))));
  const Tensor rhs = tensorOf(row.in, shapes.rhs, encode(row.in, rhsValues(row, count(shapes.rhs))));
  Tensor out = tensorOf(row.out, shapes.out, {});
  EXPECT_TRUE(row.entry(out, lhs, rhs).succeeded);
  return bytesOf(out);
}

// Called directly, every tensor over one Storage of the shared buffer.
std::vector<unsigned char> direct(const Row &row, const Shapes &shapes, Placement placement) {
  Call call = lay(row, shapes, placement);
  const Tensor whole = tensorOf(ElementType::ui8, {call.sharedSize}, call.shared);
  const Tensor other = tensorOf(row.in, placement.under == 0 ? shapes.rhs : shapes.lhs, call.other);
  const std::vector<long> &underShape = placement.under == 0 ? shapes.lhs : shapes.rhs;
  const Tensor under(underShape, packed(row.in, underShape), row.in, 0, whole.storage);
  Tensor out(shapes.out, packed(row.out, shapes.out), row.out, call.outOffset, whole.storage);
  const LogicalResult result = placement.under == 0 ? row.entry(out, under, other) : row.entry(out, other, under);
  EXPECT_TRUE(result.succeeded) << result.message;
  return bytesOf(out);
}

// Through the fast library's record, each tensor a descriptor of its own.
std::vector<unsigned char> recorded(const Row &row, const Shapes &shapes, Placement placement) {
  Call call = lay(row, shapes, placement);
  const ude::Kernel *kernel = host::findKernel(*getQvxHandle(), std::string("native::") + row.name);
  EXPECT_NE(kernel, nullptr) << row.name;
  if (kernel == nullptr)
    return {};
  std::vector<long> lhsShape = shapes.lhs, rhsShape = shapes.rhs, outShape = shapes.out;
  std::vector<long> lhsStrides = packed(row.in, lhsShape), rhsStrides = packed(row.in, rhsShape),
                    outStrides = packed(row.out, outShape);
  const bool overLhs = placement.under == 0;
  unsigned char *lhsData = overLhs ? call.shared.data() : call.other.data();
  unsigned char *rhsData = overLhs ? call.other.data() : call.shared.data();
  const auto bytesOf = [&](const std::vector<long> &shape) {
    return static_cast<std::uint64_t>(count(shape) * getElementByteWidth(row.in));
  };
  host::Value lhs = host::descriptor(row.in, static_cast<std::int64_t>(lhsShape.size()), lhsShape.data(),
                                     lhsStrides.data(), lhsData, bytesOf(lhsShape));
  host::Value rhs = host::descriptor(row.in, static_cast<std::int64_t>(rhsShape.size()), rhsShape.data(),
                                     rhsStrides.data(), rhsData, bytesOf(rhsShape));
  host::Value out = host::descriptor(row.out, static_cast<std::int64_t>(outShape.size()), outShape.data(),
                                     outStrides.data(), call.shared.data() + call.outOffset,
                                     static_cast<std::uint64_t>(count(outShape) * getElementByteWidth(row.out)));
  const host::Result result = host::invokeImpl(*kernel, {&out}, {&lhs, &rhs});
  EXPECT_TRUE(result.success) << result.message;
  const long outBytes = count(outShape) * getElementByteWidth(row.out);
  return std::vector<unsigned char>(call.shared.begin() + call.outOffset,
                                    call.shared.begin() + call.outOffset + outBytes);
}

std::string describe(const Row &row, const Shapes &shapes, Placement placement) {
  return std::string(row.name) + " " + getElementTypeName(row.in) + " [" + std::to_string(count(shapes.lhs)) +
         "] op [" + std::to_string(count(shapes.rhs)) + "], out " + std::to_string(placement.shift) +
         " elements after " + (placement.under == 0 ? "lhs" : "rhs");
}

TEST(QvxBinarySharedOutput, ShiftedOutputsGiveTheSeparateBufferResultDirectlyAndThroughTheRecord) {
  const std::vector<Shapes> shapes = {
      {{6}, {6}, {6}},          // same shape
      {{2, 3}, {3}, {2, 3}},    // a row of rhs repeated
      {{2, 3}, {2, 1}, {2, 3}}, // an element of rhs per row
      {{1}, {6}, {6}},          // one lhs element
  };
  for (const Row &row : rows)
    for (const Shapes &shape : shapes) {
      const std::vector<unsigned char> separate = separately(row, shape);
      for (int under : {0, 1})
        for (long shift : {0L, 1L, 2L, 3L}) {
          const Placement placement{under, shift};
          // At shift 0 out is the very view only of an operand of its own
          // shape and type; over any other it starts at its first byte.
          SCOPED_TRACE(describe(row, shape, placement));
          EXPECT_EQ(direct(row, shape, placement), separate);
          EXPECT_EQ(recorded(row, shape, placement), separate);
        }
    }
}

} // namespace shared_output_cases
} // namespace kxtl::qvx::test
