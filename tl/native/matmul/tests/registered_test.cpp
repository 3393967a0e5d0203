// The family's kernels as a host reaches them: by name through the
// reference library, config first where there is one.
#include "host_run.h"
#include "matmul_support.h"

namespace kxtl::native::test {
namespace {

using host::HostArray;

// Whether the implementation, found by name and input count, succeeds.
bool runImpl(const std::string &name, HostArray &out, std::vector<host::Value> inputs) {
  // The input count is part of the lookup, since a name such as native::View is run with one to
  // four inputs.
  const ude::Kernel *kernel =
      host::findKernel(*kxtl::getSliverCHandle(), name, static_cast<std::int64_t>(inputs.size()));
  EXPECT_NE(kernel, nullptr) << name;
  // EXPECT_NE records the failure but goes on, so this return keeps the null kernel from being
  // dereferenced below.
  if (kernel == nullptr)
    return false;
  // The pointers refer to the elements of inputs, which must not grow or be reassigned until the
  // call returns.
  std::vector<host::Value *> pointers;
  for (host::Value &input : inputs)
    pointers.push_back(&input);
  host::Value outValue = out.value();
  // Only the implementation runs, with no config step before it, so the caller must pass an out
  // that already has its type, shape and storage.
  const host::Result result = host::invokeImpl(*kernel, {&outValue}, pointers);
  EXPECT_TRUE(result.success) << name << ": " << result.message;
  return result.success;
}

// The plain product is 1 * 3 + 2 * 4 = 11. In the quantized one each row of rhs acts as a column:
// (3 + 8) * 0.5 * 1 = 5.5 and (5 + 12) * 0.5 * 0.25 = 2.125, the row's dot product times the lhs
// and rhs scales.
TEST(RegisteredMatMulFamily, MatMulAndTheBlockQuantizedProduct) {
  const HostArray product = host::runRegistered("native::MatMul", HostArray::of<float>(ET::f32, {1, 2}, {1.0f, 2.0f}),
                                                HostArray::of<float>(ET::f32, {2, 1}, {3.0f, 4.0f}));
  EXPECT_EQ(product.type, ET::f32);
  EXPECT_EQ(product.elements<float>(), std::vector<float>{11.0f});
  HostArray lhs = HostArray::of<signed char>(ET::si8, {1, 2}, {1, 2});
  HostArray rhs = HostArray::of<signed char>(ET::si8, {2, 2}, {3, 4, 5, 6});
  HostArray ls = HostArray::of<float>(ET::f32, {1, 1}, {0.5f});
  HostArray rs = HostArray::of<float>(ET::f32, {2, 1}, {1.0f, 0.25f});
  const HostArray scaled =
      host::runRegistered("native::BlockQuantizedTransRhsMatmul", {lhs.value(), rhs.value(), ls.value(), rs.value()});
  EXPECT_EQ(scaled.type, ET::f32);
  EXPECT_EQ(scaled.elements<float>(), (std::vector<float>{5.5f, 2.125f}));
}

TEST(RegisteredMatMulFamily, EinsumAndRope) {
  HostArray a = HostArray::of<float>(ET::f32, {3}, {1.0f, 2.0f, 3.0f});
  HostArray b = HostArray::of<float>(ET::f32, {3}, {4.0f, 5.0f, 6.0f});
  host::Value records[2] = {a.value(), b.value()};
  // Nothing follows the arrow, so i is summed away into a single element: 4 + 10 + 18 = 32.
  const std::string equation = "i,i->";
  HostArray dot;
  dot.type = ET::f32;
  dot.allocate();
  const ude::Kernel *einsum = host::findKernel(*kxtl::getSliverCHandle(), "native::Einsum");
  ASSERT_NE(einsum, nullptr);
  // The kernel takes two inputs, not three: both operands travel in one tensor list, followed by
  // the equation.
  std::vector<host::Value> inputs = {host::tensorList(records, 2), host::str(equation)};
  host::Value out = dot.value();
  // Config and implementation are invoked by hand on the same output value, config first.
  ASSERT_TRUE(host::invokeConfig(*einsum, {&out}, {&inputs[0], &inputs[1]}).success);
  ASSERT_TRUE(host::invokeImpl(*einsum, {&out}, {&inputs[0], &inputs[1]}).success);
  EXPECT_EQ(dot.elements<float>(), std::vector<float>{32.0f});

  // Position 0 means an angle of 0, with cosine 1 and sine 0, so the pair comes back unchanged.
  HostArray fin = HostArray::of<float>(ET::f32, {1, 1, 2}, {1.0f, 0.0f});
  HostArray ids = HostArray::of<long>(ET::si64, {1}, {0});
  const HostArray rotated = host::runRegistered("native::Rope", fin, ids);
  EXPECT_EQ(rotated.elements<float>(), (std::vector<float>{1.0f, 0.0f}));
}

TEST(RegisteredMatMulFamily, ViewsShuffleAndDummyOutput) {
  HostArray in = HostArray::of<int>(ET::si32, {2, 2}, {0, 1, 2, 3});
  // Each count selects its own kernel. out differs from in in shape and value, so a View that
  // copied anything would replace the 7.
  for (std::size_t count = 1; count <= 4; ++count) {
    HostArray out = HostArray::of<int>(ET::si32, {1}, {7});
    EXPECT_TRUE(runImpl("native::View", out, std::vector<host::Value>(count, in.value()))) << count;
    EXPECT_EQ(out.elements<int>(), std::vector<int>{7});
  }
  HostArray shuffled = HostArray::of<int>(ET::si32, {4}, {9, 9, 9, 9});
  // The four elements are read as [[0, 1], [2, 3]] and transposed, then stored flat as 0, 2, 1, 3.
  const std::vector<long> perm = {1, 0}, factors = {2, 2};
  EXPECT_TRUE(runImpl("native::ShuffleFactor", shuffled,
                      {in.value(), host::array(ude::TypeTag::Int64Array, perm),
                       host::array(ude::TypeTag::Int64Array, factors)}));
  EXPECT_EQ(shuffled.elements<int>(), (std::vector<int>{0, 2, 1, 3}));
  HostArray dummy = HostArray::of<int>(ET::si32, {2}, {5, 6});
  // With no inputs the lookup uses a count of 0, and the kernel clears the 5 and 6 already in the
  // output.
  EXPECT_TRUE(runImpl("native::DummyOutput", dummy, {}));
  EXPECT_EQ(dummy.elements<int>(), (std::vector<int>{0, 0}));
}

} // namespace
} // namespace kxtl::native::test
