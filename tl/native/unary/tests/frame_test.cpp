// The frame every unary kernel shares: checks in order, the rank-0 path,
// working copies and write-back, in-place calls and the one trace line.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>

#include "common/tests/descriptor.h"
#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

struct NamedKernel {
  const char *name;
  UnaryKernel kernel;
};

// Kernels of every kind of frame entry: float-only, with attributes, with
// integer types, and the one with its own output types.
std::vector<NamedKernel> frameKernels() {
  return {
      {"Sigmoid", Sigmoid},
      {"Log", Log},
      {"GELUV2", [](Tensor &o, const Tensor &i) { return GELUV2(o, i, "tanh"); }},
      {"ClampF", [](Tensor &o, const Tensor &i) { return ClampF(o, i, -1, 1); }},
      {"Softplus", [](Tensor &o, const Tensor &i) { return Softplus(o, i, 1, 20); }},
      {"Selu", [](Tensor &o, const Tensor &i) { return Selu(o, i, 1.5f, 2); }},
      {"ReLU", ReLU},
      {"LeakyReLU", [](Tensor &o, const Tensor &i) { return LeakyReLU(o, i, 0.5); }},
      {"Sign", Sign},
      {"Neg", Neg},
  };
}

Tensor f32(std::vector<long> shape) {
  long count = 1;
  for (long extent : shape)
    count *= extent;
  std::vector<float> values;
  for (long i = 0; i < count; ++i)
    values.push_back(0.25f * static_cast<float>(i) - 1.0f);
  return makeTensor<float>(shape, ET::f32, values);
}

Tensor filled(std::vector<long> shape, ET type) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (tensor.storage)
    std::memset(tensor.storage->data, 0x5A, tensor.storage->size);
  return tensor;
}

// Every failure, in check order, leaves fout's bytes as they were; the
// last four are inputs the loops could not read.
TEST(UnaryFrame, ChecksInOrderLeaveFoutUntouched) {
  std::vector<Refusal> cases;
  cases.push_back({"transposed shapes", filled({2, 3}, ET::f32), f32({3, 2}), "shape mismatch"});
  cases.push_back({"shape before type", filled({2, 3}, ET::f16), f32({3, 2}), "shape mismatch"});
  cases.push_back({"f16 out, f32 in", filled({2, 3}, ET::f16), f32({2, 3}), "type mismatch"});
  cases.push_back({"unserved type refused", filled({2, 3}, ET::f64), filled({2, 3}, ET::f64),
                   "unknown element type: f64"});
  cases.push_back({"invalid fout before the type test", descriptor({2, 3}, ET::invalid), filled({2, 3}, ET::si8),
                   "unknown element type: invalid"});
  cases.push_back({"untyped fin", filled({2, 3}, ET::f32), descriptor({2, 3}, ET::invalid), "type mismatch"});
  cases.push_back({"rank-0 fin under a matrix", filled({2, 3}, ET::f32), f32({}), "shape mismatch"});
  cases.push_back({"fin without storage", filled({2, 3}, ET::f32), descriptor({2, 3}, ET::f32), "fin has no data"});
  cases.push_back({"scalar fout over an empty fin", filled({}, ET::f32), f32({0}), "shape mismatch"});
  cases.push_back({"fout without storage", descriptor({2, 3}, ET::f32), f32({2, 3}), "fout has no data"});
  for (const NamedKernel &k : frameKernels())
    expectRefused(k.kernel, cases, k.name);
}

TEST(UnaryFrame, ScalarFoutTakesFirstElementWithoutTrace) {
  const Tensor fin = makeTensor<float>({4}, ET::f32, {-2, 7, 7, 7});
  TracePoint point({0});
  kxtl::test::DefaultLoggerCapture capture;
  Tensor fout = allocateContiguousTensor({}, ET::f32);
  ASSERT_TRUE(Neg(fout, fin).succeeded);
  EXPECT_EQ(readElements<float>(fout), std::vector<float>{2});
  Tensor scalarIn = makeTensor<half>({}, ET::f16, {h(1)});
  Tensor halfOut = allocateContiguousTensor({}, ET::f16);
  ASSERT_TRUE(Sin(halfOut, scalarIn).succeeded);
  EXPECT_EQ(readElements<half>(halfOut)[0].bits, h(sinf(1.0f)).bits);
  EXPECT_EQ(capture.text(), "");
}

TEST(UnaryFrame, EmptyDimensionWritesNothing) {
  TracePoint point({0, 0});
  kxtl::test::DefaultLoggerCapture capture;
  for (const NamedKernel &k : frameKernels()) {
    Tensor fout = allocateContiguousTensor({2, 0}, ET::f32);
    EXPECT_TRUE(k.kernel(fout, f32({2, 0})).succeeded) << k.name;
  }
  EXPECT_EQ(capture.text(), "");
}

// A strided fout (every second column of a wider buffer) over a transposed
// fin: each result lands at its coordinate and the gaps keep their bytes.
TEST(UnaryFrame, StridedViewsWriteBackThroughCopies) {
  const Tensor base = makeIota<float>({3, 2}, ET::f32); // fin^T = [[0, 2, 4], [1, 3, 5]]
  const Tensor fin = kxtl::test::makeView(base, {2, 3}, {4, 8}, 0);
  Tensor buffer = makeTensor<float>({2, 6}, ET::f32, std::vector<float>(12, 99));
  Tensor fout = kxtl::test::makeView(buffer, {2, 3}, {24, 8}, 0);
  ASSERT_TRUE(Neg(fout, fin).succeeded);
  EXPECT_EQ(readElements<float>(buffer), (std::vector<float>{-0.0f, 99, -2, 99, -4, 99, -1, 99, -3, 99, -5, 99}));
}

// Neg applied twice would restore the input: one application per element,
// at every rank, contiguous or strided, f32 and f16.
TEST(UnaryFrame, InPlaceAppliesOnce) {
  for (std::vector<long> shape : {std::vector<long>{5}, std::vector<long>{2, 3}, std::vector<long>{2, 2, 3}}) {
    Tensor tensor = f32(shape);
    const std::vector<float> before = readElements<float>(tensor);
    ASSERT_TRUE(Neg(tensor, tensor).succeeded);
    const std::vector<float> after = readElements<float>(tensor);
    for (std::size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(bitsOf(after[i]), bitsOf(before[i]) ^ 0x80000000u) << shape.size() << " " << i;
  }
  Tensor buffer = makeTensor<half>({4}, ET::f16, {h(1), h(5), h(2), h(5)});
  Tensor strided = kxtl::test::makeView(buffer, {2}, {4}, 0);
  ASSERT_TRUE(Exp(strided, strided).succeeded);
  EXPECT_EQ(readElements<half>(buffer)[0].bits, h(expf(1)).bits);
  EXPECT_EQ(readElements<half>(buffer)[1].bits, h(5).bits);
  EXPECT_EQ(readElements<half>(buffer)[2].bits, h(expf(2)).bits);
}

TEST(UnaryFrame, TracePointNamesOneElement) {
  const Tensor matrix = makeTensor<float>({2, 3}, ET::f32, {1, 2, 3, 4, 5, 0});
  EXPECT_EQ(tracedLine(Sigmoid, matrix, ET::f32, {1, 2}),
            "info|fout[1,2] = sigmoid(fin[1,2]) // sigmoid(0) -> 0.5 \n");
  for (std::vector<long> point : {std::vector<long>{1}, std::vector<long>{1, 2, 0}, std::vector<long>{2, 0}})
    EXPECT_EQ(tracedLine(Sigmoid, matrix, ET::f32, point), "") << point.size();
  const Tensor row = makeTensor<float>({5}, ET::f32, {0, 0, 0, 2, 0});
  EXPECT_EQ(tracedLine(Log, row, ET::f32, {3}), "info|fout[3] = log(fin[3]) // log(2) -> 0.6931472 \n");
  EXPECT_EQ(tracedLine(Log, row, ET::f32, {5}), "");
  const Tensor cube = makeTensor<half>({2, 1, 2}, ET::f16, {h(0), h(0), h(0), h(0.5f)});
  EXPECT_EQ(tracedLine(Tanh, cube, ET::f16, {1, 0, 1}),
            "info|fout[1,0,1] = tanh(fin[1,0,1]) // tanh(0.5) -> 0.4621582 \n");
  EXPECT_EQ(tracedLine(Tanh, cube, ET::f16, {0, 1}), "");
}

TEST(UnaryFrame, RankElevenCoordinateTextIsCut) {
  const std::vector<long> shape(11, 1);
  const Tensor fin = makeTensor<float>(shape, ET::f32, {-3});
  EXPECT_EQ(tracedLine(ReLU, fin, ET::f32, std::vector<long>(11, 0)),
            "info|fout[0,0,0,0,0,0,0,0,0,0,...] = relu(fin[0,0,0,0,0,0,0,0,0,0,...]) // relu(-3) -> 0 \n");
}

// The line of an in-place call shows the value the element held before.
TEST(UnaryFrame, InPlaceTraceShowsValueBefore) {
  Tensor tensor = makeTensor<float>({2}, ET::f32, {1, 4});
  TracePoint point({1});
  kxtl::test::DefaultLoggerCapture capture;
  ASSERT_TRUE(Sqrt(tensor, tensor).succeeded);
  EXPECT_EQ(capture.text(), "info|fout[1] = sqrt(fin[1]) // sqrt(4) -> 2 \n");
  EXPECT_EQ(readElements<float>(tensor), (std::vector<float>{1, 2}));
}

// Every kernel on a rank-3 tensor, traced at one element: one line naming
// that element, and the same bytes as the untraced call.
TEST(UnaryFrame, EveryKernelTracedEqualsUntraced) {
  std::vector<NamedKernel> kernels = {
#define KXTL_UNARY_CASE(kernel) {#kernel, kernel},
      KXTL_NATIVE_FLOAT_UNARY_KERNELS(KXTL_UNARY_CASE) KXTL_UNARY_CASE(Abs)
#undef KXTL_UNARY_CASE
      {"GELUV2", [](Tensor &o, const Tensor &i) { return GELUV2(o, i, "none"); }},
      {"NanToNum", [](Tensor &o, const Tensor &i) { return NanToNum(o, i, 0, 1, -1); }},
      {"Round", [](Tensor &o, const Tensor &i) { return Round(o, i, 1); }},
      {"Elu", [](Tensor &o, const Tensor &i) { return Elu(o, i, 0.5f); }},
      {"Hardsigmoid", [](Tensor &o, const Tensor &i) { return Hardsigmoid(o, i, 0.2f, 0.5f); }},
  };
  for (const NamedKernel &k : frameKernels())
    kernels.push_back(k);
  const std::vector<float> values = {-2.5f, -1, -0.0f, 0, 0.25f, 0.5f, 1, 1.5f, 2, 3, 7.5f, 0.75f};
  std::vector<half> halves;
  for (float value : values)
    halves.push_back(h(value));
  const Tensor single = makeTensor<float>({2, 2, 3}, ET::f32, values);
  const Tensor halfInput = makeTensor<half>({2, 2, 3}, ET::f16, halves);
  for (const NamedKernel &k : kernels) {
    for (const Tensor *fin : {&single, &halfInput}) {
      const std::string line = tracedLine(k.kernel, *fin, fin->type, {1, 0, 2});
      EXPECT_EQ(line.rfind("info|fout[1,0,2] = ", 0), 0u) << k.name << ": " << line;
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << k.name;
    }
  }
  const UnaryKernel fakeCast = [](Tensor &o, const Tensor &i) { return FakeCast(o, i, ET::f16); };
  EXPECT_EQ(tracedLine(fakeCast, single, ET::f32, {1, 0, 2}),
            "info|fout[1,0,2] = fakecast(fin[1,0,2]) // fakecast(2) -> 2\n");
  const Tensor integers = makeTensor<int>({2, 2, 3}, ET::si32, {-9, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (const NamedKernel &k :
       std::vector<NamedKernel>{{"ReLU", ReLU}, {"Sign", Sign}, {"Neg", Neg}, {"Abs", Abs}, {"BitwiseNot", BitwiseNot},
                                {"Clamp", [](Tensor &o, const Tensor &i) { return Clamp(o, i, 0, 5); }},
                                {"LeakyReLU", [](Tensor &o, const Tensor &i) { return LeakyReLU(o, i, 0.5); }}})
    EXPECT_EQ(tracedLine(k.kernel, integers, ET::si32, {1, 0, 2}).rfind("info|fout[1,0,2] = ", 0), 0u) << k.name;
  EXPECT_EQ(tracedLine(LogicalNot, integers, ET::bool8, {0, 0, 2}),
            "info|fout[0,0,2] = logical_not(fin[0,0,2]) // logical_not(0) -> true \n");
}

} // namespace
} // namespace kxtl::native::test
