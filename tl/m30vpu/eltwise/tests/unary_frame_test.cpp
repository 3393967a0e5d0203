// The frame of the unit's unary kernels: checks in order, the rank-0 path,
// strided views and write-back, empty extents, the trace line, and configs.
#include <gtest/gtest.h>

#include <cstring>

#include "unary_support.h"

namespace kxtl::m30vpu::test {
namespace {

// One row of the refusal table: the operands handed to the kernel and the exact message expected
// back. fout is the tensor the kernel may write, so the rows are walked by non-const reference;
// what only labels a failed expectation.
struct UnaryRefusal {
  const char *what;
  Tensor fout;
  Tensor fin;
  std::string message;
};

// Every refusal, in check order, leaves fout's bytes as they were.
TEST(UnaryFrame, ChecksInOrderLeaveFoutUntouched) {
  for (const NamedUnary &k : unaryKernels()) {
    // Rows with more than one fault pin the order of the checks. With f16 {2, 3} against f32 {3,
    // 2} the shape is reported, not the type. An invalid fout is named before the type mismatch
    // and before its lack of data, while an invalid fin under an f32 fout is only a mismatch. The
    // si8 pair agrees in shape and type, so it gets as far as the kernel's own type list.
    std::vector<UnaryRefusal> cases = {
        {"shapes differ", filled({2, 3}, ET::f32), filled({3, 2}, ET::f32), "shape mismatch"},
        {"shape before type", filled({2, 3}, ET::f16), filled({3, 2}, ET::f32), "shape mismatch"},
        {"invalid fout", descriptor({2, 3}, ET::invalid), filled({2, 3}, ET::f32), "unknown element type: invalid"},
        {"f16 in, f32 out", filled({2, 3}, ET::f32), filled({2, 3}, ET::f16), "type mismatch"},
        {"fin of the invalid type", filled({2, 3}, ET::f32), descriptor({2, 3}, ET::invalid), "type mismatch"},
        {"rank-0 fin under a matrix", filled({2, 3}, ET::f32), filled({}, ET::f32), "shape mismatch"},
        {"si8", filled({2, 3}, ET::si8), filled({2, 3}, ET::si8), "unknown element type: si8"},
        {"fin without storage", filled({2, 3}, ET::f32), descriptor({2, 3}, ET::f32), "fin has no data"},
        {"fout without storage", descriptor({2, 3}, ET::f32), filled({2, 3}, ET::f32), "fout has no data"},
    };
    // Only kernels whose type list lacks f16 refuse this pair; the others would compute it and
    // succeed.
    if (!k.takesF16)
      cases.push_back(
          {"f16 to an f32 kernel", filled({2, 3}, ET::f16), filled({2, 3}, ET::f16), "unknown element type: f16"});
    for (UnaryRefusal &c : cases) {
      // Taken before the call, so a kernel that wrote some elements and then refused would show up
      // as a difference.
      const std::vector<unsigned char> before = storageBytes(c.fout);
      const LogicalResult result = k.kernel(c.fout, c.fin);
      EXPECT_FALSE(result.succeeded) << k.name << ": " << c.what;
      EXPECT_EQ(result.message, c.message) << k.name << ": " << c.what;
      EXPECT_EQ(storageBytes(c.fout), before) << k.name << ": " << c.what;
    }
  }
}

// A rank-0 fout takes fin's first element, the bits of element 0 of a
// rank-1 call, and writes no trace line even where the point matches.
TEST(UnaryFrame, ScalarOutputTakesTheFirstElement) {
  // These rank-1 calls run before the trace point and the capture exist: at point {0} each would
  // write a line, and the empty-log check at the end would fail.
  std::vector<std::uint32_t> rowResults;
  for (const NamedUnary &k : unaryKernels())
    rowResults.push_back(runF32(k.kernel, {0x00000001})[0]);
  TracePoint point({0});
  kxtl::test::DefaultLoggerCapture capture;
  // Only the first value may count. It is the smallest subnormal, which the f32 kernels treat as
  // zero, so Reciprocal gives infinity here and not 1/7 or 1/9.
  const std::vector<float> values = {fbits(0x00000001), 7.0f, 9.0f};
  std::size_t next = 0;
  for (const NamedUnary &k : unaryKernels()) {
    // unaryKernels() builds its list in the same order on each call, so next pairs every kernel
    // with its own earlier result.
    const std::uint32_t row = rowResults[next++];
    Tensor fout = allocateContiguousTensor({}, ET::f32);
    // A rank-0 fout accepts a fin of higher rank; the reverse, a rank-0 fin under a matrix, is
    // refused as a shape mismatch.
    ASSERT_TRUE(k.kernel(fout, makeTensor<float>({3}, ET::f32, values)).succeeded) << k.name;
    Tensor scalarIn = makeTensor<float>({}, ET::f32, {values[0]});
    Tensor fromScalar = allocateContiguousTensor({}, ET::f32);
    ASSERT_TRUE(k.kernel(fromScalar, scalarIn).succeeded) << k.name;
    // Compared as bits because == would accept -0 for +0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(readElements<float>(fout)[0]), row) << k.name;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(readElements<float>(fromScalar)[0]), row) << k.name;
  }
  Tensor halfOut = allocateContiguousTensor({}, ET::f16);
  // 0x4400 is 4.0 and its root 2.0 is 0x4000; reading the second element would give 0.
  ASSERT_TRUE(UnaryEltwiseSqrt(halfOut, makeTensor<half>({2}, ET::f16, {hbits(0x4400), hbits(0)})).succeeded);
  EXPECT_EQ(readElements<half>(halfOut)[0].bits, 0x4000);
  EXPECT_EQ(capture.text(), "");
}

// A zero extent in any position is a success, not a refusal. The point {0, 0} has the rank of {2,
// 0}, yet no element lies there, so no line may appear.
TEST(UnaryFrame, EmptyExtentComputesNothing) {
  TracePoint point({0, 0});
  kxtl::test::DefaultLoggerCapture capture;
  for (const NamedUnary &k : unaryKernels())
    for (std::vector<long> shape : {std::vector<long>{0}, std::vector<long>{2, 0}, std::vector<long>{0, 3, 2}}) {
      Tensor fout = allocateContiguousTensor(shape, ET::f32);
      EXPECT_TRUE(k.kernel(fout, allocateContiguousTensor(shape, ET::f32)).succeeded) << k.name;
    }
  EXPECT_EQ(capture.text(), "");
}

// fin every second element of a buffer, fout every second column of a wider
// one: results land at their coordinates, the gaps keep their bytes.
TEST(UnaryFrame, StridedViewsThroughWorkingCopies) {
  const Tensor base = makeTensor<float>({2, 6}, ET::f32, {0, 9, 1, 9, -1, 9, 4, 9, -4, 9, 0.5f, 9});
  // Strides are in bytes: 24 is a row of six floats and 8 skips every second one. The view reads
  // 0, 1, -1, then 4, -4, 0.5, and a stray 9 would show as a root of 3.
  const Tensor fin = kxtl::test::makeView(base, {2, 3}, {24, 8}, 0);
  Tensor buffer = makeTensor<float>({2, 6}, ET::f32, std::vector<float>(12, 99));
  Tensor fout = kxtl::test::makeView(buffer, {2, 3}, {24, 8}, 0);
  ASSERT_TRUE(UnaryEltwiseSqrt(fout, fin).succeeded);
  // The reference result comes from a dense copy of the same view. The lambda returns a value, so
  // it uses EXPECT_TRUE; ASSERT_TRUE needs a void function.
  const std::vector<float> dense = readElements<float>([&] {
    Tensor out = allocateContiguousTensor({2, 3}, ET::f32);
    EXPECT_TRUE(UnaryEltwiseSqrt(out, makeContiguousCopy(fin)).succeeded);
    return out;
  }());
  const std::vector<float> written = readElements<float>(buffer);
  for (std::size_t i = 0; i < 6; ++i) {
    // Row r, column c of the view sits at 6r + 2c in the buffer, which is 2i for i = 3r + c. For i
    // = 4 that is row 1, column 1, at index 8.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(written[2 * i]), std::bit_cast<std::uint32_t>(dense[i])) << i;
    EXPECT_EQ(written[2 * i + 1], 99.0f) << i;
  }
  // sqrt of -1 and -4 is +infinity.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(dense[2]), 0x7F800000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(dense[4]), 0x7F800000u);
}

// The traced call's one line; it stores the plain call's bytes.
std::string tracedLine(const UnaryKernel &kernel, const Tensor &fin, const std::vector<long> &point) {
  return native::test::tracedLine(kernel, fin, fin.type, point);
}

TEST(UnaryFrame, TraceLineOfTheElementAtThePoint) {
  const Tensor row = makeTensor<float>({5}, ET::f32, {1, 2, 3, 0, 5});
  EXPECT_EQ(tracedLine(UnaryEltwiseExp2, row, {3}), "info|fout[3] = M30VpuExp2(fin[3]) // M30VpuExp2(0) -> 1 \n");
  // Index 5 is one past the last element, so nothing is traced.
  EXPECT_EQ(tracedLine(UnaryEltwiseExp2, row, {5}), "");
  std::vector<half> values(24, hbits(0x3C00));
  // Row-major index 23, the last element, is the only 2.0 among ones, so a line built from another
  // element would not print 2 and 0.5.
  values[1 * 12 + 2 * 4 + 3] = hbits(0x4000);
  const Tensor cube = makeTensor<half>({2, 3, 4}, ET::f16, values);
  EXPECT_EQ(tracedLine(UnaryEltwiseReciprocal, cube, {1, 2, 3}),
            "info|fout[1,2,3] = M30VpuReciprocal(fin[1,2,3]) // M30VpuReciprocal(2) -> 0.5 \n");
  // No line for a point of too low a rank, of too high a rank, or with a coordinate equal to its
  // extent.
  for (std::vector<long> point : {std::vector<long>{1, 2}, std::vector<long>{1, 2, 3, 0}, std::vector<long>{2, 0, 0}})
    EXPECT_EQ(tracedLine(UnaryEltwiseReciprocal, cube, point), "") << point.size();
  // The input as read, before canonicalisation: a subnormal prints as itself.
  const Tensor tiny = makeTensor<float>({1, 1}, ET::f32, {fbits(0x00000001)});
  EXPECT_EQ(tracedLine(UnaryEltwiseLog, tiny, {0, 0}),
            "info|fout[0,0] = M30VpuLog(fin[0,0]) // M30VpuLog(1e-45) -> -inf \n");
  // Eleven extents of 1 hold a single element; the line prints ten coordinates and then an
  // ellipsis.
  const std::vector<long> eleven(11, 1);
  const Tensor deep = makeTensor<float>(eleven, ET::f32, {0});
  EXPECT_EQ(tracedLine(UnaryEltwiseCosPI, deep, std::vector<long>(11, 0)),
            "info|fout[0,0,0,0,0,0,0,0,0,0,...] = M30VpuCosPI(fin[0,0,0,0,0,0,0,0,0,0,...]) // M30VpuCosPI(0) -> 1 \n");
}

// Traced and plain calls agree for every kernel and type, on every class of
// input, at ranks 1 to 3.
TEST(UnaryFrame, TracedEqualsUntraced) {
  // Twelve values, to fill each shape below exactly: 12, 3 x 4 and 2 x 2 x 3.
  const std::vector<float> classes = {0.0f,
                                      -0.0f,
                                      fbits(0x00000003),
                                      fbits(0x80000003),
                                      1.0f,
                                      -1.0f,
                                      0.3f,
                                      -2.5f,
                                      1000.0f,
                                      fbits(0x7F800000),
                                      fbits(0xFF800000),
                                      fbits(0x7FC00000)};
  for (const NamedUnary &k : unaryKernels()) {
    for (std::vector<long> shape : {std::vector<long>{12}, std::vector<long>{3, 4}, std::vector<long>{2, 2, 3}}) {
      // All ones lies inside each shape and picks a different input: -0 at index 1, -1 at index 5,
      // -infinity at index 10.
      const std::vector<long> point(shape.size(), 1);
      // The returned line is dropped; the comparison with the plain call is made inside the
      // helper.
      tracedLine(k.kernel, makeTensor<float>(shape, ET::f32, classes), point);
      if (k.takesF16) {
        std::vector<half> halves;
        for (float value : classes)
          halves.push_back(half(value));
        tracedLine(k.kernel, makeTensor<half>(shape, ET::f16, halves), point);
      }
    }
  }
}

TEST(UnaryFrame, ConfigGivesFinsShapeAndKeepsASetType) {
  // Each config is probed with a type its kernel takes, since any other would be refused before
  // the shape could be checked.
  for (const NamedUnary &k : unaryKernels())
    expectConfig(k.name, k.config, std::string("UnaryEltwise") + k.name + " config error: ",
                 k.takesF16 ? ET::f16 : ET::f32);
}

} // namespace
} // namespace kxtl::m30vpu::test
