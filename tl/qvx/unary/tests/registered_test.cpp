// The fourteen fast unary kernels as a host reaches them: by name in the
// fast platform library, config then implementation.
#include <gtest/gtest.h>

#include <cstring>

#include "host_run.h"
#include "kxtl/library_manager.h"
#include "qvx_unary_support.h"

namespace kxtl::qvx::test {
namespace registered_cases {

using host::HostArray;
using host::Value;
using ude::TypeTag;

// Looks the kernel up in the fast library's own handle; host::runRegistered takes the same
// arguments without a handle and serves as the reference side. The inputs come by value, so the
// move empties only this call's copy of the list.
HostArray runFast(const std::string &name, std::vector<Value> inputs, ElementType preset = ElementType::invalid) {
  return host::runRegisteredIn(*getQvxHandle(), name, std::move(inputs), preset);
}

// Each kernel runs twice under one name on equal inputs, once per library. Results are compared as
// raw bytes, so even a 0.0 in place of a -0.0 would fail.
TEST(QvxRegistered, ExactKernelsGiveTheReferenceBytes) {
  HostArray floats = HostArray::of<float>(ElementType::f32, {2, 3}, std::vector<float>{-1.5f, 2, -0.25f, 4, 0, -6});
  HostArray grid = HostArray::of<signed char>(ElementType::si8, {2, 3}, std::vector<signed char>{-9, 3, 7, 1, -2, 8});
  const std::vector<long> permutes = {1, 0};
  // Under the usual affine mapping, scale 0.5 and zero point 2 take the stored -9 to (-9 - 2) *
  // 0.5 = -5.5, and the float -1.5 to -1.5 / 0.5 + 2 = -1.
  const std::vector<double> scales = {0.5};
  const std::vector<long> zeroPoints = {2};
  struct Case {
    const char *name;
    std::vector<Value> inputs;
    ElementType preset;
  };
  // Inputs are positional, in the order each kernel takes them. The clamp bounds cut on both
  // sides: -9 becomes -3 and 8 becomes 5 in the grid, -6 becomes -1 and 4 becomes 3 in the floats.
  const Case cases[] = {
      {"native::Abs", {floats.value()}, ElementType::invalid},
      {"native::ReLU", {floats.value()}, ElementType::invalid},
      {"native::LeakyReLU", {floats.value(), host::float64(0.125)}, ElementType::invalid},
      {"native::Clamp", {grid.value(), host::int64(-3), host::int64(5)}, ElementType::invalid},
      {"native::ClampF", {floats.value(), host::float64(-1.0), host::float64(3.0)}, ElementType::invalid},
      {"native::Transpose", {floats.value(), host::array(TypeTag::Int64Array, permutes)}, ElementType::invalid},
      {"quant::dcast",
       {grid.value(), host::array(TypeTag::DoubleArray, scales), host::array(TypeTag::Int64Array, zeroPoints),
        host::boolean(false), host::int64(0)},
       ElementType::invalid},
      {"quant::dequantize",
       {grid.value(), host::array(TypeTag::DoubleArray, scales), host::array(TypeTag::Int64Array, zeroPoints),
        host::boolean(false), host::int64(0)},
       ElementType::invalid},
      {"quant::quantize",
       {floats.value(), host::array(TypeTag::DoubleArray, scales), host::array(TypeTag::Int64Array, zeroPoints),
        host::boolean(false), host::int64(0), host::boolean(true)},
       ElementType::si8},
      {"quant::qcast",
       {floats.value(), host::array(TypeTag::DoubleArray, scales), host::array(TypeTag::Int64Array, zeroPoints),
        host::boolean(false), host::int64(0), host::boolean(false), host::boolean(false)},
       ElementType::si16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HostArray fast = runFast(c.name, c.inputs, c.preset);
    const HostArray reference = host::runRegistered(c.name, c.inputs, c.preset);
    EXPECT_EQ(fast.type, reference.type);
    EXPECT_EQ(fast.bytes, reference.bytes);
    // Two empty results would compare equal above, so this keeps a case from passing without any
    // output.
    EXPECT_FALSE(fast.bytes.empty());
  }
}

TEST(QvxRegistered, TheFastPathsRunByName) {
  // Lane values the reference kernels do not give: the fast code ran.
  HostArray hundreds = HostArray::of<float>(ElementType::f32, {4}, std::vector<float>{100, 100, 100, 100});
  // e^100 is about 2.7e43, beyond the largest float (about 3.4e38), so an unbounded float
  // exponential gives infinity. The finite value expected here is about e^88.38, the result of a
  // capped exponent.
  EXPECT_EQ(runFast("native::Exp", {hundreds.value()}).elements<float>(), std::vector<float>(4, 2.4061436e38f));
  HostArray zeros4 = HostArray::of<float>(ElementType::f32, {1, 4}, std::vector<float>{0, 0, 0, 0});
  EXPECT_EQ(runFast("native::Sigmoid", {zeros4.value()}).elements<float>(), std::vector<float>(4, 0.5f));
  HostArray tanhIn = HostArray::of<float>(ElementType::f32, {4}, std::vector<float>{50, -50, 0.5f, -0.0f});
  // Float vectors compare by value, where 0.0f equals -0.0f, so the last lane accepts either sign
  // of zero.
  EXPECT_EQ(runFast("native::Tanh", {tanhIn.value()}).elements<float>(),
            (std::vector<float>{1.0f, -1.0f, 0.46211717f, 0.0f}));
  EXPECT_EQ(runFast("native::Softmax", {zeros4.value(), host::int64(-1)}).elements<float>(),
            std::vector<float>(4, 0.25f));
  // ui8 is no type of the reference Clamp.
  HostArray bytes = HostArray::of<unsigned char>(ElementType::ui8, {3}, std::vector<unsigned char>{50, 20, 255});
  // The upper bound 300 wraps to 300 - 256 = 44 in ui8 before the comparison, so 50 and 255 both
  // come out as 44 while 20 stays.
  EXPECT_EQ(runFast("native::Clamp", {bytes.value(), host::int64(0), host::int64(300)}).elements<unsigned char>(),
            (std::vector<unsigned char>{44, 20, 44}));
}

} // namespace registered_cases
} // namespace kxtl::qvx::test
