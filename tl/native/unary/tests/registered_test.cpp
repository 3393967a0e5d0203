// The unary kernels as a host reaches them: by name through the reference
// library, config first, then the kernel; each gives what a direct call gives.
#include <gtest/gtest.h>

#include "host_run.h"
#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;
using host::HostArray;

// The host gets these as a 2 by 2 array, the direct call as a rank-1 tensor of four; both are read
// back in the same row-major order.
const std::vector<float> inputs = {-1.5f, -0.0f, 0.5f, 4.0f};

// One kernel reached in two ways. The attributes are what the host passes after fin, in the
// kernel's parameter order, and direct has the same values bound in C++, so the two have to be
// changed together.
struct Registered {
  const char *name;
  std::vector<host::Value> attributes;
  UnaryKernel direct;
};

TEST(RegisteredUnaryKernels, FloatKernelsByName) {
  const std::string tanhMode = "tanh"; // the host's text outlives the call
  // The macro turns a kernel's name into a row with no attributes: ReLU becomes "native::ReLU"
  // beside the function ReLU itself. The kernels below it need attributes and are written out,
  // with the width of each host value chosen per kernel, float64 for ClampF and float32 for Selu.
  std::vector<Registered> cases = {
#define KXTL_UNARY_CASE(kernel) {"native::" #kernel, {}, kernel},
      KXTL_NATIVE_FLOAT_UNARY_KERNELS(KXTL_UNARY_CASE) KXTL_UNARY_CASE(ReLU) KXTL_UNARY_CASE(Sign)
          KXTL_UNARY_CASE(Neg) KXTL_UNARY_CASE(Abs)
#undef KXTL_UNARY_CASE
      {"native::LeakyReLU", {host::float64(0.25)}, [](Tensor &o, const Tensor &i) { return LeakyReLU(o, i, 0.25); }},
      {"native::GELUV2", {host::str(tanhMode)}, [](Tensor &o, const Tensor &i) { return GELUV2(o, i, "tanh"); }},
      {"native::ClampF", {host::float64(-1), host::float64(1)},
       [](Tensor &o, const Tensor &i) { return ClampF(o, i, -1, 1); }},
      {"native::Softplus", {host::float64(2), host::float64(3)},
       [](Tensor &o, const Tensor &i) { return Softplus(o, i, 2, 3); }},
      {"native::NanToNum", {host::float64(0), host::float64(1), host::float64(-1)},
       [](Tensor &o, const Tensor &i) { return NanToNum(o, i, 0, 1, -1); }},
      {"native::Round", {host::int64(1)}, [](Tensor &o, const Tensor &i) { return Round(o, i, 1); }},
      {"native::Selu", {host::float32(1.5f), host::float32(2)},
       [](Tensor &o, const Tensor &i) { return Selu(o, i, 1.5f, 2); }},
      {"native::Elu", {host::float32(0.5f)}, [](Tensor &o, const Tensor &i) { return Elu(o, i, 0.5f); }},
      {"native::Hardsigmoid", {host::float32(0.2f), host::float32(0.5f)},
       [](Tensor &o, const Tensor &i) { return Hardsigmoid(o, i, 0.2f, 0.5f); }},
      {"native::FakeCast", {host::uint64(getElementTypeCode(ET::f16))},
       [](Tensor &o, const Tensor &i) { return FakeCast(o, i, ET::f16); }},
  };
  for (Registered &c : cases) {
    // The argument list is fin followed by the attributes: for ClampF that is fin, -1, 1.
    std::vector<host::Value> arguments;
    HostArray fin = HostArray::of<float>(ET::f32, {2, 2}, inputs);
    arguments.push_back(fin.value());
    arguments.insert(arguments.end(), c.attributes.begin(), c.attributes.end());
    // FakeCast's config keeps fout's type: the host presets it.
    const HostArray out = host::runRegistered(c.name, arguments, c.name == std::string("native::FakeCast")
                                                                     ? ET::f32
                                                                     : ET::invalid);
    // Apart from FakeCast the host starts from an invalid type, so the f32 found here was set on
    // the way through the config.
    EXPECT_EQ(out.type, ET::f32) << c.name;
    EXPECT_EQ(out.rank, 2) << c.name;
    // The same kernel ran on the same inputs, so even NaN results must agree in their bits; this
    // is stricter than expectSameValues.
    expectSameBits(runSame<float>(c.direct, ET::f32, inputs), out.elements<float>(), c.name);
  }
}

TEST(RegisteredUnaryKernels, IntegerAndLogicalKernelsByName) {
  // The bounds travel as int64 although the elements are si32: -9 is raised to -2, 3 stays and 9
  // is lowered to 5.
  const HostArray clamped = host::runRegistered(
      "native::Clamp", {HostArray::of<int>(ET::si32, {3}, {-9, 3, 9}).value(), host::int64(-2), host::int64(5)});
  EXPECT_EQ(clamped.elements<int>(), (std::vector<int>{-2, 3, 5}));
  const HostArray inverted =
      host::runRegistered("native::BitwiseNot", {HostArray::of<short>(ET::si16, {2}, {0, 7}).value()});
  // Flipping the bits of x gives -x - 1 in two's complement, hence -1 for 0 and -8 for 7.
  EXPECT_EQ(inverted.elements<short>(), (std::vector<short>{-1, -8}));
  const HostArray negated = host::runRegistered("native::LogicalNot", {HostArray::of<float>(ET::f32, {3}, {0, 2, -0.0f}).value()});
  // The result type differs from fin's and was not passed in. In the values, -0.0 counts as zero,
  // so its negation is 1.
  EXPECT_EQ(negated.type, ET::bool8);
  EXPECT_EQ(negated.elements<unsigned char>(), (std::vector<unsigned char>{1, 0, 1}));
}

// NonZero's config gives a dynamic first extent; the host allocates for its
// bound and reads back the extent the kernel wrote.
TEST(RegisteredUnaryKernels, NonZeroByName) {
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), "native::NonZero");
  // The test has to stop here when the name is not registered, because the kernel is dereferenced
  // below.
  ASSERT_NE(kernel, nullptr);
  HostArray fin = HostArray::of<int>(ET::si32, {2, 3}, {0, 5, 0, 7, 0, 9});
  host::Value input = fin.value();
  HostArray out;
  // No type, rank or data yet, but the descriptor refers to out's own shape and strides, so
  // extents written by the config or the kernel show up in out directly.
  host::Value outValue = host::descriptor(ET::invalid, 0, out.shape, out.strides, nullptr, 0);
  ASSERT_TRUE(host::invokeConfig(*kernel, {&outValue}, {&input}).success);
  // Type and rank live in the descriptor's payload and not in out, so they have to be copied over
  // by hand before out is allocated.
  out.type = static_cast<ET>(outValue.payload[ude::descriptor::elementType]);
  out.rank = static_cast<std::int64_t>(outValue.payload[ude::descriptor::rank]);
  EXPECT_EQ(out.type, ET::si64);
  // The minus sign marks the extent as dynamic and 6 is its bound, as each of the 2 * 3 elements
  // might be non-zero. The 2 is fin's rank.
  EXPECT_EQ((std::vector<long>{out.shape[0], out.shape[1]}), (std::vector<long>{-6, 2}));
  // The sign has to go before allocate, so that storage is sized for the full bound of 6 rows.
  out.shape[0] = -out.shape[0];
  out.allocate();
  // Taken again, because the earlier descriptor was made without storage and with an invalid type.
  outValue = out.value();
  const host::Result impl = host::invokeImpl(*kernel, {&outValue}, {&input});
  ASSERT_TRUE(impl.success) << impl.message;
  // The kernel replaced the bound 6 with the real count, for the elements 5, 7 and 9.
  EXPECT_EQ(out.shape[0], 3);
  const std::vector<long> rows = out.elements<long>();
  // Three rows of two coordinates are the first six numbers; nothing is claimed about what may
  // follow them.
  EXPECT_EQ(std::vector<long>(rows.begin(), rows.begin() + 6), (std::vector<long>{0, 1, 1, 0, 1, 2}));
}

TEST(RegisteredUnaryKernels, PrintCompileInfoByName) {
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), "debug::PrintCompileInfo");
  ASSERT_NE(kernel, nullptr);
  // The kernel is invoked without inputs and without its config; this one-element array serves as
  // the output argument.
  HostArray out = HostArray::of<float>(ET::f32, {1}, {0});
  host::Value outValue = out.value();
  // The capture must begin before the call and be collected before the expectations, so that
  // printed holds the kernel's text alone.
  testing::internal::CaptureStdout();
  const host::Result impl = host::invokeImpl(*kernel, {&outValue}, {});
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(impl.success) << impl.message;
  // rfind with position 0 can match only at the start, so this tests a prefix; the full text is
  // checked by the direct calls in PrintCompileInfo.
  EXPECT_EQ(printed.rfind("Cpu architecture: ", 0), 0u) << printed;
}

} // namespace
} // namespace kxtl::native::test
