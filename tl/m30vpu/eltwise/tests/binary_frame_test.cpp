// The frame of the unit's binary kernels: checks in order, broadcast kinds,
// the row walk and write-back, the trace line, configs, and the members run
// by name.
#include <gtest/gtest.h>

#include <cstring>

#include "binary_support.h"
#include "host_run.h"

namespace kxtl::m30vpu::test {
namespace {

// A type each member computes, and one it does not.
ET takenType(const std::string &name) {
  // A name ending in "Si" gets si32, Pow gets f16 and the others f32: "AddSi" gives si32, "Max"
  // f32. The length test comes first because size() is unsigned: on a one-letter name size() - 2
  // would wrap and substr would throw.
  return name.size() > 2 && name.substr(name.size() - 2) == "Si" ? ET::si32 : (name == "Pow" ? ET::f16 : ET::f32);
}

// One row of the refusal table, owning its three tensors. fout cannot be const, since the kernel
// takes it by non-const reference, and message is compared whole, not as a fragment.
struct BinaryRefusal {
  const char *what;
  Tensor fout, lhs, rhs;
  std::string message;
};

// Every refusal, in check order, leaves fout's bytes as they were.
TEST(BinaryFrame, ChecksInOrderLeaveFoutUntouched) {
  for (const NamedBinary &k : binaryKernels()) {
    const ET t = takenType(k.name);
    // Differs from t in either case: Pow's f16 is set against f32, and f32 or si32 against f16.
    const ET other = t == ET::f16 ? ET::f32 : ET::f16;
    // Where a row breaks two rules, the message tells which check runs first: "type before rank"
    // has both an fout of too low a rank and an rhs of another type. The si8 row agrees in type
    // and shape throughout, so only the lookup of the element type is left to refuse it. An extent
    // fails to broadcast when it is neither 1 nor fout's own, as the 2 of {2, 2} against the 3 of
    // {2, 3}.
    std::vector<BinaryRefusal> cases = {
        {"lhs of another type", filled({2, 3}, t), filled({2, 3}, other), filled({2, 3}, t), "type mismatch"},
        {"type before rank", filled({3}, t), filled({2, 3}, t), filled({3}, other), "type mismatch"},
        {"fout of lower rank", filled({3}, t), filled({2, 3}, t), filled({3}, t),
         "rank of fout is less than lhs and rhs"},
        {"lhs that does not broadcast", filled({2, 3}, t), filled({2, 2}, t), filled({2, 3}, t),
         "lhs shape does not broadcast to fout"},
        {"rhs that does not broadcast", filled({2, 3}, t), filled({3}, t), filled({4}, t),
         "rhs shape does not broadcast to fout"},
        {"lhs without storage", filled({2, 3}, t), descriptor({2, 3}, t), filled({2, 3}, t), "lhs has no data"},
        {"rhs of the invalid type", filled({2, 3}, t), filled({2, 3}, t), untyped({2, 3}, t), "rhs has no data"},
        {"fout without storage", descriptor({2, 3}, t), filled({2, 3}, t), filled({2, 3}, t), "fout has no data"},
        {"a type the member does not take", filled({2, 3}, ET::si8), filled({2, 3}, ET::si8), filled({2, 3}, ET::si8),
         "unknown element type: si8"},
        {"fout of the invalid type", untyped({2, 3}, t), filled({2, 3}, t), filled({2, 3}, t),
         "unknown element type: invalid"},
    };
    for (BinaryRefusal &c : cases) {
      // Taken right before the call, so that a kernel which stored some elements and then failed
      // would differ from it in the byte comparison below.
      const std::vector<unsigned char> before = storageBytes(c.fout);
      const LogicalResult result = k.kernel(c.fout, c.lhs, c.rhs);
      // EXPECT and not ASSERT, so that one wrong message does not hide the rows and members after
      // it.
      EXPECT_FALSE(result.succeeded) << k.name << ": " << c.what;
      EXPECT_EQ(result.message, c.message) << k.name << ": " << c.what;
      EXPECT_EQ(storageBytes(c.fout), before) << k.name << ": " << c.what;
    }
  }
}

std::vector<float> floats(const Tensor &tensor) { return readElements<float>(tensor); }

// Each kind reads the constant operand's first element of the row.
TEST(BinaryFrame, BroadcastKinds) {
  struct Shapes {
    const char *what;
    std::vector<long> lhs, rhs, out;
  };
  // The label's prefix follows the last axis: sv when only lhs has extent 1 there, vs when rhs has
  // it, with or without lhs, and vv when neither does. In the last row both inputs lack the
  // leading axis, so the two rows of fout must come out equal.
  const Shapes cases[] = {
      {"sv: lhs constant along the row", {3, 1}, {3, 4}, {3, 4}},
      {"vv: rhs repeated over the leading axis", {3, 4}, {4}, {3, 4}},
      {"vs: both constant along the row", {3, 1}, {1, 1}, {3, 4}},
      {"vs: rhs constant", {3, 4}, {3, 1}, {3, 4}},
      {"inputs of lower rank", {3}, {3}, {2, 3}},
  };
  for (const Shapes &c : cases) {
    // Consecutive values from a chosen start. lhs counts from 1 and rhs from 100, and Sub is not
    // symmetric, so swapped operands would flip the sign of the result. In the first case element
    // (1,2) is 2 - 106 = -104.
    const auto iota = [](std::vector<long> shape, float from) {
      long count = 1;
      for (long extent : shape)
        count *= extent;
      std::vector<float> values;
      for (long i = 0; i < count; ++i)
        values.push_back(from + static_cast<float>(i));
      return makeTensor<float>(shape, ET::f32, values);
    };
    const Tensor lhs = iota(c.lhs, 1), rhs = iota(c.rhs, 100);
    Tensor fout = allocateContiguousTensor(c.out, ET::f32);
    ASSERT_TRUE(BinaryEltwiseSub(fout, lhs, rhs).succeeded) << c.what;
    const std::vector<float> got = floats(fout);
    // The expected element: lhs and rhs at the coordinate, extents of 1 read
    // at 0, missing leading axes dropped.
    const long rows = c.out.size() == 2 ? c.out[0] : 1, columns = c.out.back();
    // Works out the broadcast independently of the kernel's row walk. For {3, 1} at row 2, column
    // 3 the index is 2 * 1 + 0 = 2; for {4} it is the column alone, whatever the row.
    const auto at = [&](const Tensor &t, const std::vector<long> &shape, long r, long col) {
      const long last = shape.back() == 1 ? 0 : col;
      const long row = shape.size() < 2 || shape[0] == 1 ? 0 : r;
      return floats(t)[static_cast<std::size_t>(row * shape.back() + last)];
    };
    for (long r = 0; r < rows; ++r)
      for (long col = 0; col < columns; ++col)
        EXPECT_EQ(got[static_cast<std::size_t>(r * columns + col)], at(lhs, c.lhs, r, col) - at(rhs, c.rhs, r, col))
            << c.what << " at " << r << "," << col;
  }
}

// A transposed fout gets its results through the copy-back; fout may be
// lhs itself; rank 0 and empty extents.
TEST(BinaryFrame, OutputViews) {
  const Tensor lhs = makeTensor<float>({2, 3}, ET::f32, {1, 2, 3, 4, 5, 6});
  const Tensor rhs = makeTensor<float>({2, 3}, ET::f32, {10, 20, 30, 40, 50, 60});
  Tensor buffer = allocateContiguousTensor({3, 2}, ET::f32);
  // Strides are in bytes: element (r, c) of the view lies at 4r + 8c in the buffer, whose own rows
  // are 8 bytes long. Row 0 of the sum, 11 22 33, therefore lands at buffer elements 0, 2 and 4,
  // and row 1 at 1, 3 and 5.
  Tensor transposed = kxtl::test::makeView(buffer, {2, 3}, {4, 8}, 0);
  ASSERT_TRUE(BinaryEltwiseAdd(transposed, lhs, rhs).succeeded);
  EXPECT_EQ(floats(buffer), (std::vector<float>{11, 44, 22, 55, 33, 66}));
  // One tensor serves as fout and as both inputs, so both reads of an element must see the value
  // from before its result is stored: 3 has to give 9.
  Tensor inPlace = makeTensor<float>({2, 3}, ET::f32, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(BinaryEltwiseMul(inPlace, inPlace, inPlace).succeeded);
  EXPECT_EQ(floats(inPlace), (std::vector<float>{1, 4, 9, 16, 25, 36}));
  Tensor scalar = allocateContiguousTensor({}, ET::f32);
  {
    // A rank-0 pair has one element, which the trace addresses and prints as [0], so the point
    // needs one coordinate although the tensors have no axis. The block ends the point and the
    // capture before the calls further down.
    TracePoint point({0});
    kxtl::test::DefaultLoggerCapture capture;
    ASSERT_TRUE(
        BinaryEltwiseMax(scalar, makeTensor<float>({}, ET::f32, {2}), makeTensor<float>({}, ET::f32, {-3})).succeeded);
    EXPECT_EQ(capture.text(), "info|fout[0] = M30VpuMax(lhs[0], rhs[0]) // M30VpuMax(2, -3) -> 2 \n");
  }
  EXPECT_EQ(floats(scalar), std::vector<float>{2});
  for (const NamedBinary &k : binaryKernels()) {
    const ET t = takenType(k.name);
    // No element to compute still counts as success. The rhs of {1, 0} also has its leading axis
    // broadcast to 2, so the shape checks run on empty extents too.
    Tensor empty = allocateContiguousTensor({2, 0}, t);
    EXPECT_TRUE(k.kernel(empty, allocateContiguousTensor({2, 0}, t), allocateContiguousTensor({1, 0}, t)).succeeded)
        << k.name;
  }
}

TEST(BinaryFrame, TraceLineNamesTheBroadcastCoordinates) {
  const Tensor lhs = makeTensor<half>({2, 3}, ET::f16, std::vector<half>(6, half(1.5f)));
  // One value per row: at point (1,2) rhs is read at [1,0] and gives 2, so the sum is 3.5. Reading
  // row 0 instead would show 0.5 and 2.
  const Tensor rhs = makeTensor<half>({2, 1}, ET::f16, {half(0.5f), half(2.0f)});
  Tensor fout = allocateContiguousTensor({2, 3}, ET::f16);
  std::string text;
  {
    TracePoint point({1, 2});
    kxtl::test::DefaultLoggerCapture capture;
    ASSERT_TRUE(BinaryEltwiseAdd(fout, lhs, rhs).succeeded);
    text = capture.text();
  }
  EXPECT_EQ(text, "info|fout[1,2] = M30VpuAdd(lhs[1,2], rhs[1,0]) // M30VpuAdd(1.5, 2) -> 3.5 \n");
  // Points that address no element of a {2, 3} fout: too few coordinates, too many, and a row
  // index equal to the extent. The call must still succeed and log nothing.
  for (std::vector<long> point : {std::vector<long>{2}, std::vector<long>{1, 2, 0}, std::vector<long>{2, 0}}) {
    TracePoint tracePoint(point);
    kxtl::test::DefaultLoggerCapture capture;
    ASSERT_TRUE(BinaryEltwiseAdd(fout, lhs, rhs).succeeded);
    EXPECT_EQ(capture.text(), "") << point.size();
  }
  // The shift's literal has no "Si"; an f32 Mul shows the NaN as read.
  const Tensor values = tensorOf<int>({1, 4}, std::vector<int>{0, 0, 0, -1});
  // Column 3 alone holds values other than 0, so the numbers in the line can only come from the
  // traced element. A positive amount shifts right: 0xFFFFFFFF by 1 gives 0x7FFFFFFF, which is
  // 2147483647.
  const Tensor amounts = tensorOf<int>({1, 4}, std::vector<int>{0, 0, 0, 1});
  Tensor shifted = allocateContiguousTensor({1, 4}, ET::si32);
  TracePoint point({0, 3});
  kxtl::test::DefaultLoggerCapture capture;
  ASSERT_TRUE(BinaryEltwiseLogicShiftSi(shifted, values, amounts).succeeded);
  // The same capture stays active for both calls, so the comparison at the end also fixes the
  // order of the two lines. The rank-1 rhs is printed with fout's rank, as rhs[0,0], and the
  // negative NaN comes out of the multiplication as -inf.
  Tensor product = allocateContiguousTensor({1, 4}, ET::f32);
  ASSERT_TRUE(BinaryEltwiseMul(product, tensorOf<float>({1, 4}, std::vector<std::uint32_t>{0, 0, 0, 0xFFC00000}),
                               makeTensor<float>({1}, ET::f32, {1}))
                  .succeeded);
  EXPECT_EQ(capture.text(), "info|fout[0,3] = M30VpuLogicShift(lhs[0,3], rhs[0,3]) // M30VpuLogicShift(-1, 1) -> "
                            "2147483647 \n"
                            "info|fout[0,3] = M30VpuMul(lhs[0,3], rhs[0,0]) // M30VpuMul(-nan, 1) -> -inf \n");
}

// Traced and plain calls store the same bytes for every member, type and
// kind.
TEST(BinaryFrame, TracedEqualsUntraced) {
  // Twelve patterns, enough for the largest operand of 3 by 4. Read as f32 they include both
  // zeros, subnormals, infinity and NaNs; read as si32, the largest int and values next to the
  // smallest.
  const std::vector<std::uint32_t> words = {0x00000000, 0x80000000, 0x00000003, 0x3F800000, 0xC0400000, 0x7F800000,
                                            0xFFC00000, 0x4B000001, 0x7FFFFFFF, 0x80000001, 0x40E00000, 0x00800000};
  std::vector<std::uint16_t> halves;
  for (std::uint32_t w : words)
    halves.push_back(static_cast<std::uint16_t>(w >> 16 ^ w));
  // The shift binds tighter than the exclusive or, so each word's upper half is folded into its
  // lower one and the cast drops the rest: 0x4B000001 gives 0x4B01, and 0x7FFFFFFF gives 0x8000.
  const std::vector<std::vector<long>> shapes[] = {{{3, 4}, {3, 4}}, {{3, 1}, {3, 4}}, {{3, 4}, {1}}};
  for (const NamedBinary &k : binaryKernels()) {
    for (ET t : {ET::f16, ET::f32, ET::si16, ET::si32}) {
      for (const auto &shape : shapes) {
        // Copies raw patterns from the start of the list whatever the type, so with two {3, 4}
        // operands each pattern meets itself, and the other shapes bring unequal pairs.
        const auto make = [&](const std::vector<long> &s) {
          Tensor tensor = allocateContiguousTensor(s, t);
          const bool narrow = t == ET::f16 || t == ET::si16;
          const std::size_t elements = static_cast<std::size_t>(s.size() == 2 ? s[0] * s[1] : s[0]);
          // The cast gives the two pointer types of the conditional a common type, const void *.
          std::memcpy(tensor.storage->data, narrow ? static_cast<const void *>(halves.data()) : words.data(),
                      elements * (narrow ? 2 : 4));
          return tensor;
        };
        const Tensor lhs = make(shape[0]), rhs = make(shape[1]);
        Tensor plain = allocateContiguousTensor({3, 4}, t);
        // This plain call also tells whether the member takes the type, which spares the test a
        // table of types per member.
        if (!k.kernel(plain, lhs, rhs).succeeded)
          continue; // a type the member does not take
        Tensor traced = allocateContiguousTensor({3, 4}, t);
        // Row 1, column 0 exists in a {3, 4} fout, so a log left empty means that the traced path
        // was not taken.
        TracePoint point({1, 0});
        kxtl::test::DefaultLoggerCapture capture;
        ASSERT_TRUE(k.kernel(traced, lhs, rhs).succeeded);
        // Bytes are compared because a NaN is unequal to itself as a float, while the two zeros
        // are equal though their bits differ.
        EXPECT_EQ(storageBytes(traced), storageBytes(plain)) << k.name;
        EXPECT_NE(capture.text(), "") << k.name;
      }
    }
  }
}

// The configs size the broadcast shape and make the body's checks on it:
// what they take the body computes, what it refuses they refuse.
TEST(BinaryFrame, Configs) {
  for (const NamedBinary &k : binaryKernels()) {
    const ET t = takenType(k.name);
    const ET other = t == ET::f16 ? ET::f32 : ET::f16;
    Tensor fout = descriptor({}, ET::invalid);
    // Axes are matched from the right, so {4, 1} acts as {1, 4, 1}, and against {2, 1, 3} the
    // larger extents give {2, 4, 3}.
    ASSERT_TRUE(k.config(fout, descriptor({2, 1, 3}, t), descriptor({4, 1}, t)).succeeded) << k.name;
    EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, 4, 3})) << k.name;
    EXPECT_EQ(fout.type, t) << k.name;
    Tensor dynamic = descriptor({}, ET::invalid);
    // A negative extent that is the same in both inputs passes into the output's shape unchanged.
    ASSERT_TRUE(k.config(dynamic, descriptor({-2, 3}, t), descriptor({-2, 3}, t)).succeeded) << k.name;
    EXPECT_EQ(dynamic.getShape().vec(), (std::vector<long>{-2, 3})) << k.name;
    const std::string prefix = std::string("BinaryEltwise") + k.name + " config error: ";
    Tensor refused = descriptor({}, ET::invalid);
    EXPECT_EQ(k.config(refused, descriptor({2}, ET::invalid), descriptor({2}, ET::f32)).message,
              prefix + "lhs and rhs must both valid");
    // f32 is used for every member, Pow included, which computes f16 only: the answer about the
    // axis shows that shapes are compared before the element type is looked up.
    EXPECT_EQ(k.config(refused, descriptor({2, 3}, ET::f32), descriptor({4, 3}, ET::f32)).message,
              prefix + "axis 0 size not match for all fins");
    EXPECT_EQ(k.config(refused, descriptor({2, 1, 3}, t), descriptor({4, 1}, other)).message, prefix + "type mismatch");
    // An fout that already has a type is checked against the inputs' type and not overwritten, as
    // the last expectation on kept confirms.
    Tensor kept = descriptor({}, other);
    EXPECT_EQ(k.config(kept, descriptor({3}, t), descriptor({3}, t)).message, prefix + "type mismatch");
    EXPECT_EQ(k.config(refused, descriptor({3}, ET::si8), descriptor({3}, ET::si8)).message,
              prefix + "unknown element type: si8");
    EXPECT_EQ(refused.type, ET::invalid) << k.name;
    EXPECT_EQ(kept.type, other) << k.name;
  }
}

// A host runs each member by name: config, allocation, kernel.
TEST(BinaryFrame, MembersByName) {
  struct Registered {
    const char *op;
    ET type;
    std::vector<std::uint32_t> lhs, rhs, out;
  };
  constexpr std::uint32_t one = 0x3F800000, two = 0x40000000, three = 0x40400000;
  // Operands and results are raw 32-bit words, so the si32 rows write negative numbers in two's
  // complement: 0xFFFFFFDF is -33, which shifts 5 left by 1 to 10, and DivSi's 7 / -2 gives
  // 0xFFFFFFFD, or -3.
  const Registered cases[] = {
      {"Add", ET::f32, {one, two}, {two, two}, {three, 0x40800000}},
      {"AddSi", ET::si32, {0x7FFFFFFF, 2}, {1, 3}, {0x7FFFFFFF, 5}},
      {"Sub", ET::f32, {three, one}, {one, one}, {two, 0}},
      {"SubSi", ET::si32, {0x80000000, 3}, {1, 5}, {0x80000000, 0xFFFFFFFE}},
      {"Mul", ET::f32, {two, 0x00000001}, {three, one}, {0x40C00000, 0}},
      {"MulSi", ET::si32, {65536, 3}, {65536, 5}, {0x7FFFFFFF, 15}},
      {"Div", ET::f32, {0x40E00000, one}, {three, 0}, {0x40155556, 0x7F800000}},
      {"DivSi", ET::si32, {7, 5}, {0xFFFFFFFE, 0}, {0xFFFFFFFD, 0x7FFFFFFF}},
      {"Max", ET::f32, {0x80000000, one}, {0, 0x7FC00000}, {0, 0x7F800000}},
      {"Min", ET::si32, {0x80000000, 7}, {0x7FFFFFFF, 7}, {0x80000000, 7}},
      {"Mod", ET::f32, {0xC0E00000, one}, {three, 0}, {0xBF800000, one}},
      {"ModSi", ET::si32, {0xFFFFFFF9, 5}, {3, 0}, {0xFFFFFFFF, 5}},
      {"Rem", ET::f32, {0xC0E00000, 0x80000000}, {three, one}, {two, one}},
      {"LogicShiftSi", ET::si32, {0xFFFFFFFF, 5}, {1, 0xFFFFFFDF}, {0x7FFFFFFF, 10}},
  };
  for (const Registered &c : cases) {
    const std::string name = std::string("m30vpu::BinaryEltwise") + c.op;
    host::HostArray lhs = host::HostArray::of<std::uint32_t>(c.type, {2}, c.lhs);
    host::HostArray rhs = host::HostArray::of<std::uint32_t>(c.type, {2}, c.rhs);
    // No output type or shape is passed in, so out.type and the element count checked below come
    // from the run itself.
    const host::HostArray out = host::runRegistered(name, lhs, rhs);
    EXPECT_EQ(out.type, c.type) << name;
    EXPECT_EQ(out.elements<std::uint32_t>(), c.out) << name;
  }
  // Pow is f16 only: 2^10 and 2^-24.
  host::HostArray base = host::HostArray::of<std::uint16_t>(ET::f16, {2}, {0x4000, 0x4000});
  // 0x4900 is 10 and 0xCE00 is -24. The results are 0x6400, which is 1024, and 0x0001, the
  // smallest f16 subnormal.
  host::HostArray exponent = host::HostArray::of<std::uint16_t>(ET::f16, {2}, {0x4900, 0xCE00});
  EXPECT_EQ(host::runRegistered("m30vpu::BinaryEltwisePow", base, exponent).elements<std::uint16_t>(),
            (std::vector<std::uint16_t>{0x6400, 0x0001}));
}

} // namespace
} // namespace kxtl::m30vpu::test
