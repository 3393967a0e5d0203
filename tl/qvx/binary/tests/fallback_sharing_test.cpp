// A fast binary row whose body stands aside (f16 operands, more than 8
// compact dimensions) hands the call to the reference kernel: with the
// output over an input's bytes it must give what the reference record gives,
// the separate-buffer result, not a kernel reading what it wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/half.h"
#include "kxtl/library_manager.h"

namespace kxtl::qvx::test {
namespace fallback_sharing_cases {

using host::HostArray;
using host::Value;

// Output and an lhs that lies at the start of the output's bytes.
struct SharedCall {
  HostArray out;
  long lhsShape[11] = {};
  long lhsStrides[11] = {};
  std::int64_t lhsRank = 0;

  SharedCall(const HostArray &lhs, ElementType outType, std::vector<long> outShape) {
    out.type = outType;
    out.rank = static_cast<std::int64_t>(outShape.size());
    for (std::size_t i = 0; i < outShape.size(); ++i)
      out.shape[i] = outShape[i];
    out.allocate();
    EXPECT_GE(out.bytes.size(), lhs.bytes.size());
    std::memcpy(out.bytes.data(), lhs.bytes.data(), lhs.bytes.size());
    lhsRank = lhs.rank;
    std::memcpy(lhsShape, lhs.shape, sizeof lhsShape);
    std::memcpy(lhsStrides, lhs.strides, sizeof lhsStrides);
  }
  Value lhs(ElementType type) {
    const long width = getElementByteWidth(type);
    long size = width;
    for (std::int64_t i = 0; i < lhsRank; ++i)
      size *= lhsShape[i];
    return host::descriptor(type, lhsRank, lhsShape, lhsStrides, out.bytes.data(), static_cast<std::uint64_t>(size));
  }
};

// The row of the library run with the output over lhs's bytes.
HostArray runShared(const ude::Library &library, const std::string &name, const HostArray &lhs, HostArray rhs,
                    ElementType outType, std::vector<long> outShape) {
  SharedCall call(lhs, outType, std::move(outShape));
  const ude::Kernel *kernel = host::findKernel(library, name);
  EXPECT_NE(kernel, nullptr) << name;
  if (kernel == nullptr)
    return call.out;
  Value lhsValue = call.lhs(lhs.type);
  Value rhsValue = rhs.value();
  Value outValue = call.out.value();
  const host::Result result = host::invokeImpl(*kernel, {&outValue}, {&lhsValue, &rhsValue});
  EXPECT_TRUE(result.success) << name << ": " << result.message;
  return call.out;
}

std::vector<std::uint16_t> halves(const std::vector<double> &values) {
  std::vector<std::uint16_t> bits;
  for (double v : values)
    bits.push_back(half(v).bits);
  return bits;
}

TEST(QvxBinaryFallback, HalfAddOverItsScalarOperandGivesTheSeparateResult) {
  const HostArray lhs = HostArray::of<std::uint16_t>(ElementType::f16, {1}, halves({-2}));
  const HostArray rhs = HostArray::of<std::uint16_t>(ElementType::f16, {4}, halves({-2, 5, 1, -3}));
  const HostArray out = runShared(*getQvxHandle(), "native::Add", lhs, rhs, ElementType::f16, {4});
  // Reading lhs again after out[0] was written gave {-4, 1, -3, -7}.
  EXPECT_EQ(out.elements<std::uint16_t>(), halves({-4, 3, -1, -5}));
}

// Shapes that alternate broadcast axes cannot be compacted below 10 axes.
std::vector<long> alternating(bool broadcastFirst) {
  std::vector<long> shape;
  for (int i = 0; i < 10; ++i)
    shape.push_back((i % 2 == 0) == broadcastFirst ? 1 : 2);
  return shape;
}

template <typename T>
std::vector<T> ramp(std::size_t count, T first, T step) {
  std::vector<T> values;
  for (std::size_t i = 0; i < count; ++i)
    values.push_back(static_cast<T>(first + static_cast<T>(i) * step));
  return values;
}

TEST(QvxBinaryFallback, RowsStandingAsideAgreeWithTheReferenceOverSharedBytes) {
  const std::vector<long> wide = alternating(false);
  const std::vector<long> narrow = alternating(true);
  const std::vector<long> all(10, 2);
  struct Case {
    const char *why;
    const char *name;
    HostArray lhs;
    HostArray rhs;
    ElementType outType;
    std::vector<long> outShape;
  };
  const std::vector<Case> cases = {
      {"f16, per-row lhs",
       "native::Sub",
       HostArray::of<std::uint16_t>(ElementType::f16, {2, 1}, halves({1.5, -4})),
       HostArray::of<std::uint16_t>(ElementType::f16, {2, 3}, halves({1, 2, 3, 4, 5, 6})),
       ElementType::f16,
       {2, 3}},
      {"f16, one-element lhs",
       "native::Mul",
       HostArray::of<std::uint16_t>(ElementType::f16, {1}, halves({3})),
       HostArray::of<std::uint16_t>(ElementType::f16, {5}, halves({2, -2, 0.5, 4, -1})),
       ElementType::f16,
       {5}},
      {"f16, one-element lhs",
       "native::Max",
       HostArray::of<std::uint16_t>(ElementType::f16, {1}, halves({0.5})),
       HostArray::of<std::uint16_t>(ElementType::f16, {4}, halves({1, -2, 3, 0.25})),
       ElementType::f16,
       {4}},
      {"10 compact axes", "native::Add", HostArray::of<int>(ElementType::si32, wide, ramp<int>(32, 1, 3)),
       HostArray::of<int>(ElementType::si32, narrow, ramp<int>(32, -7, 2)), ElementType::si32, all},
      {"10 compact axes", "native::Sub", HostArray::of<float>(ElementType::f32, wide, ramp<float>(32, 0.5f, 1.0f)),
       HostArray::of<float>(ElementType::f32, narrow, ramp<float>(32, 2.0f, -0.25f)), ElementType::f32, all},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.why);
    const HostArray fast = runShared(*getQvxHandle(), c.name, c.lhs, c.rhs, c.outType, c.outShape);
    const HostArray separate = host::runRegistered(c.name, c.lhs, c.rhs);
    EXPECT_EQ(fast.type, separate.type);
    EXPECT_EQ(fast.bytes, separate.bytes);
    // The reference record over the same shared bytes gives it too.
    EXPECT_EQ(runShared(*getSliverCHandle(), c.name, c.lhs, c.rhs, c.outType, c.outShape).bytes, separate.bytes);
  }
}

} // namespace fallback_sharing_cases
} // namespace kxtl::qvx::test
