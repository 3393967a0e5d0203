// The trace line of the arithmetic kernels, and traced rows computing what
// the plain rows compute.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binary/tests/trace_check.h"
#include "common/tests/integer_tensors.h"
#include "default_logger_capture.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/compare.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>;
using test::makeTensor;
using test::readElements;

// Each double is rounded to the nearest half, so 1.5 and 2.25 arrive exact while 0.1 becomes
// 0.0999755859375, which is why traces of f16 values can show more digits than the source does.
std::vector<half> halves(std::vector<double> values) {
  std::vector<half> result;
  for (double value : values)
    result.push_back(half(value));
  return result;
}

TEST(ArithmeticTrace, OneLineAtThePointInEveryKind) {
  struct Case {
    std::vector<long> lhsShape;
    std::vector<double> lhs;
    std::vector<long> rhsShape;
    std::vector<double> rhs;
    std::string line;
  };
  // The three rows are the kinds: equal shapes, a lhs constant along each row, and a rhs constant
  // along each row. Elements other than the traced one are 0, so a kernel reading the wrong place
  // would print a 0. With shape {2,1} the value for row 1 sits at flat index 1 and is named [1,0],
  // though the traced fout element is [1,2].
  const std::vector<Case> cases = {
      {{2, 3}, {0, 0, 0, 0, 0, 1.5}, {2, 3}, {0, 0, 0, 0, 0, 2.25},
       "info|fout[1,2] = add(lhs[1,2], rhs[1,2]) // add(1.5, 2.25) -> 3.75 \n"},
      {{2, 1}, {0, 1.5}, {2, 3}, {0, 0, 0, 0, 0, 2.25},
       "info|fout[1,2] = add(lhs[1,0], rhs[1,2]) // add(1.5, 2.25) -> 3.75 \n"},
      {{2, 3}, {0, 0, 0, 0, 0, 1.5}, {2, 1}, {0, 2.25},
       "info|fout[1,2] = add(lhs[1,2], rhs[1,0]) // add(1.5, 2.25) -> 3.75 \n"},
  };
  for (const Case &c : cases) {
    // The trace point and the capture have to exist before the kernel runs, and the text is read
    // while both are still in scope.
    test::TracePoint point({1, 2});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 3}, ET::f16);
    ASSERT_TRUE(Add(fout, makeTensor<half>(c.lhsShape, ET::f16, halves(c.lhs)),
                    makeTensor<half>(c.rhsShape, ET::f16, halves(c.rhs)))
                    .succeeded);
    EXPECT_EQ(capture.text(), c.line);
  }
}

TEST(ArithmeticTrace, NamesAndValuesOfEveryType) {
  struct Case {
    Kernel kernel;
    // The operand is a factory taking a shape, because the test calls it twice to get two separate
    // tensors holding equal values.
    std::function<Tensor(std::vector<long>)> operand;
    ET type;
    std::string line;
  };
  // The returned closure copies type and value, since it outlives this call inside the case table.
  // It walks shape[0] elements, which covers the whole tensor for rank one.
  const auto ints = [](ET type, long value) {
    return [type, value](std::vector<long> shape) {
      Tensor tensor = allocateContiguousTensor(shape, type);
      for (long i = 0; i < shape[0]; ++i) {
        // Types other than si8 are written through a long pointer, so this helper fits si8 and
        // si64 and no other width.
        if (type == ET::si8)
          tensor.getMutableData<signed char>()[i] = static_cast<signed char>(value);
        else
          tensor.getMutableData<long>()[i] = value;
      }
      return tensor;
    };
  };
  // Equal operands keep the results easy to check: -128 / -128 is 1, a remainder of a value by
  // itself is 0, and pow(-2, -2) is 1/4. The si8 line also shows that bytes print as numbers and
  // not as characters, and the f16 line shows the rounded half and not the 0.1 it came from.
  const std::vector<Case> cases = {
      {Div, ints(ET::si8, -128), ET::si8, "info|fout[1] = div(lhs[1], rhs[1]) // div(-128, -128) -> 1 \n"},
      {Mod, ints(ET::si64, 9000000000000000000L), ET::si64,
       "info|fout[1] = mod(lhs[1], rhs[1]) // mod(9000000000000000000, 9000000000000000000) -> 0 \n"},
      {Rem, [](std::vector<long> s) { return makeTensor<float>(s, ET::f32, {0.1f, 0.1f}); }, ET::f32,
       "info|fout[1] = rem(lhs[1], rhs[1]) // rem(0.1, 0.1) -> 0 \n"},
      {Max, [](std::vector<long> s) { return makeTensor<double>(s, ET::f64, {0.1, 0.1}); }, ET::f64,
       "info|fout[1] = max(lhs[1], rhs[1]) // max(0.1, 0.1) -> 0.1 \n"},
      {Min, [](std::vector<long> s) { return makeTensor<half>(s, ET::f16, halves({0.1, 0.1})); }, ET::f16,
       "info|fout[1] = min(lhs[1], rhs[1]) // min(0.099975586, 0.099975586) -> 0.099975586 \n"},
      {Pow, [](std::vector<long> s) { return makeTensor<float>(s, ET::f32, {-2, -2}); }, ET::f32,
       "info|fout[1] = pow(lhs[1], rhs[1]) // pow(-2, -2) -> 0.25 \n"},
  };
  for (const Case &c : cases) {
    // Index 1 is the second of two equal elements, so the coordinates in the line, not the values,
    // tell which one was traced.
    test::TracePoint point({1});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2}, c.type);
    ASSERT_TRUE(c.kernel(fout, c.operand({2}), c.operand({2})).succeeded);
    EXPECT_EQ(capture.text(), c.line);
  }
}

// The lines of the si64, si32, si16, f32 and f64 rows in each kind: values
// in their own type's shortest form, the result as stored.
TEST(ArithmeticTrace, LinesOfTheWideShortAndFloatRows) {
  struct Case {
    Kernel kernel;
    ET type;
    std::vector<long> lhsShape;
    // One number fills the whole operand. A double holds every value used here well enough: the
    // integers exactly, and the f32 ones after a narrowing cast.
    double lhs;
    std::vector<long> rhsShape;
    double rhs;
    std::vector<long> point;
    std::string line;
  };
  // Several rows pin edge rules. Integer division by zero stores 0, and 32767 + 1 wraps to -32768
  // in si16, but pow(2, 31) stops at 2147483647 in si32. Rem takes the divisor's sign: -7 by 3
  // leaves -1, and adding 3 gives 2. For f64, -1e-20 + 1 rounds to exactly 1. An operand broadcast
  // over leading dimensions is still named by fout's coordinates, as lhs[2,1] for a lhs of shape
  // {1,4}.
  const std::vector<Case> cases = {
      {Div, ET::f32, {2, 3}, 1, {2, 3}, 3, {1, 2}, "fout[1,2] = div(lhs[1,2], rhs[1,2]) // div(1, 3) -> 0.33333334 "},
      {Div, ET::f64, {2, 3}, 1, {2, 3}, 3, {1, 2},
       "fout[1,2] = div(lhs[1,2], rhs[1,2]) // div(1, 3) -> 0.3333333333333333 "},
      {Add, ET::f32, {3}, 0.1, {1}, 0, {0}, "fout[0] = add(lhs[0], rhs[0]) // add(0.1, 0) -> 0.1 "},
      {Div, ET::f32, {2, 1}, 2, {2, 3}, 8, {1, 2}, "fout[1,2] = div(lhs[1,0], rhs[1,2]) // div(2, 8) -> 0.25 "},
      {Rem, ET::f64, {2, 3}, -1e-20, {1}, 1, {1, 0}, "fout[1,0] = rem(lhs[1,0], rhs[1,0]) // rem(-1e-20, 1) -> 1 "},
      {Add, ET::si16, {2, 3}, 32767, {2, 3}, 1, {1, 2},
       "fout[1,2] = add(lhs[1,2], rhs[1,2]) // add(32767, 1) -> -32768 "},
      {Div, ET::si16, {2, 3}, 1, {2, 1}, 0, {1, 2}, "fout[1,2] = div(lhs[1,2], rhs[1,0]) // div(1, 0) -> 0 "},
      {Rem, ET::si16, {2, 1}, -7, {2, 3}, 3, {0, 1}, "fout[0,1] = rem(lhs[0,0], rhs[0,1]) // rem(-7, 3) -> 2 "},
      {Rem, ET::si64, {1, 3}, -7, {1, 3}, 3, {0, 2}, "fout[0,2] = rem(lhs[0,2], rhs[0,2]) // rem(-7, 3) -> 2 "},
      {Add, ET::si64, {2, 5}, 5, {2, 1}, 7, {1, 4}, "fout[1,4] = add(lhs[1,4], rhs[1,0]) // add(5, 7) -> 12 "},
      {Add, ET::si32, {2, 1}, 5, {2, 3}, -7, {1, 2}, "fout[1,2] = add(lhs[1,0], rhs[1,2]) // add(5, -7) -> -2 "},
      {Div, ET::si32, {2, 3}, 5, {2, 3}, 0, {0, 0}, "fout[0,0] = div(lhs[0,0], rhs[0,0]) // div(5, 0) -> 0 "},
      {Pow, ET::si32, {2}, 2, {2}, 31, {1}, "fout[1] = pow(lhs[1], rhs[1]) // pow(2, 31) -> 2147483647 "},
      {Max, ET::si64, {1, 4}, -1, {3, 4}, 5, {2, 1}, "fout[2,1] = max(lhs[2,1], rhs[2,1]) // max(-1, 5) -> 5 "},
      {Min, ET::f64, {3, 1}, 0.1, {4}, 0.2, {2, 3}, "fout[2,3] = min(lhs[2,0], rhs[2,3]) // min(0.1, 0.2) -> 0.1 "},
  };
  // Element count comes from the shape, so a case needs just one value per operand. Types other
  // than f32 and f64 go through long, which drops any fraction; an f16 case would need its own
  // branch.
  const auto filled = [](ET type, const std::vector<long> &shape, double value) {
    const std::size_t count = test::elementCount(shape);
    if (type == ET::f32)
      return makeTensor<float>(shape, type, std::vector<float>(count, static_cast<float>(value)));
    if (type == ET::f64)
      return makeTensor<double>(shape, type, std::vector<double>(count, value));
    return test::integerTensor(shape, type, std::vector<long>(count, static_cast<long>(value)));
  };
  for (const Case &c : cases)
    test::expectTraceLine(c.kernel, c.type, filled(c.type, c.lhsShape, c.lhs), filled(c.type, c.rhsShape, c.rhs),
                          c.point, c.line);
}

TEST(ArithmeticTrace, RankZeroRankElevenAndMissedPoints) {
  {
    // A rank-zero fout has one element and no coordinates, yet it is traced by the point {0} and
    // printed as [0].
    test::TracePoint point({0});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({}, ET::si32);
    ASSERT_TRUE(Add(fout, makeTensor<int>({}, ET::si32, {2}), makeTensor<int>({}, ET::si32, {3})).succeeded);
    EXPECT_EQ(capture.text(), "info|fout[0] = add(lhs[0], rhs[0]) // add(2, 3) -> 5 \n");
  }
  {
    // Eleven dimensions of extent 1 make a single element whose coordinate list is longer than the
    // line shows: ten indices are printed, then an ellipsis. The rank-zero rhs is printed with the
    // same list, because its coordinates are those of fout.
    const std::vector<long> ones(11, 1);
    test::TracePoint point(std::vector<long>(11, 0));
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor(ones, ET::si16);
    ASSERT_TRUE(Add(fout, makeTensor<short>(ones, ET::si16, {4}), makeTensor<short>({}, ET::si16, {5})).succeeded);
    const std::string ten = "[0,0,0,0,0,0,0,0,0,0,...]";
    EXPECT_EQ(capture.text(), "info|fout" + ten + " = add(lhs" + ten + ", rhs" + ten + ") // add(4, 5) -> 9 \n");
  }
  // The points miss for different reasons: {1} has too few coordinates for a rank-two fout,
  // {1,2,0} has too many, and in {1,3} the column is past the last index, 2. A miss must stay
  // silent and leave the results alone, here 1 to 6 with 1 added to each.
  for (std::vector<long> missed : {std::vector<long>{1}, std::vector<long>{1, 2, 0}, std::vector<long>{1, 3}}) {
    test::TracePoint point(missed);
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 3}, ET::si32);
    ASSERT_TRUE(
        Add(fout, makeTensor<int>({2, 3}, ET::si32, {1, 2, 3, 4, 5, 6}), makeTensor<int>({3}, ET::si32, {1, 1, 1}))
            .succeeded);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(readElements<int>(fout), (std::vector<int>{2, 3, 4, 5, 6, 7}));
  }
}

// Traced and plain rows agree bit for bit, for every operation and a float
// and an integer type.
TEST(ArithmeticTrace, TracedRowsComputeThePlainValues) {
  std::vector<float> a, b;
  std::vector<long> ia, ib;
  // The products modulo 23 and 7 scatter the values without a random source, so a failure repeats.
  // They give floats from -3 to about 5.14 against about -1.2 to 1.86, and integers from -11 to 11
  // against -3 to 3.
  for (int i = 0; i < 24; ++i) {
    a.push_back(static_cast<float>((i * 37) % 23) * 0.37f - 3.0f);
    b.push_back(static_cast<float>((i * 11) % 7) * 0.51f - 1.2f);
    ia.push_back((i * 37) % 23 - 11);
    ib.push_back((i * 11) % 7 - 3);
  }
  for (const Kernel &kernel : {Kernel(Add), Kernel(Div), Kernel(Mod), Kernel(Rem), Kernel(Max), Kernel(Min), Kernel(Pow)}) {
    const Tensor lhs = makeTensor<float>({2, 3, 4}, ET::f32, a);
    const Tensor rhs = makeTensor<float>({2, 3, 4}, ET::f32, b);
    const Tensor ilhs = makeTensor<long>({2, 3, 4}, ET::si64, ia);
    // The first three values are -3, 1 and -2, so no integer row divides by zero. Shape {3,1}
    // gives each row of four one constant and repeats over the leading dimension, while the float
    // pair has equal shapes.
    const Tensor irhs = makeTensor<long>({3, 1}, ET::si64, {ib[0], ib[1], ib[2]});
    Tensor plain = allocateContiguousTensor({2, 3, 4}, ET::f32);
    Tensor iplain = allocateContiguousTensor({2, 3, 4}, ET::si64);
    // The plain results are computed before this iteration's trace point is made, otherwise they
    // would come from traced rows as well.
    ASSERT_TRUE(kernel(plain, lhs, rhs).succeeded);
    ASSERT_TRUE(kernel(iplain, ilhs, irhs).succeeded);
    // This is the last element of the 2 by 3 by 4 result, flat index 23, so the rows ahead of it
    // run without being the traced one.
    test::TracePoint point({1, 2, 3});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor traced = allocateContiguousTensor({2, 3, 4}, ET::f32);
    Tensor itraced = allocateContiguousTensor({2, 3, 4}, ET::si64);
    ASSERT_TRUE(kernel(traced, lhs, rhs).succeeded);
    ASSERT_TRUE(kernel(itraced, ilhs, irhs).succeeded);
    // Comparing the floats as 32-bit patterns lets a NaN equal the same NaN, which pow can yield
    // for a negative base such as -3 with exponent -1.2. It also tells 0 from -0.
    EXPECT_EQ(readElements<std::uint32_t>(traced), readElements<std::uint32_t>(plain));
    EXPECT_EQ(readElements<long>(itraced), readElements<long>(iplain));
    const std::string text = capture.text();
    // One newline is expected from each of the two traced calls, the f32 one and the si64 one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  }
}

// The worked lines of the si16 and si8 rows: operands and the stored,
// wrapped result as int, the constant operand's coordinate ending in 0.
TEST(ArithmeticTrace, LinesOfTheShortAndByteRows) {
  using test::integerTensor;
  struct TraceCase {
    Kernel kernel;
    ET type;
    std::vector<long> lhsShape;
    std::vector<long> lhs;
    std::vector<long> rhsShape;
    std::vector<long> rhs;
    std::vector<long> point;
    std::string line;
  };
  // Mod keeps the dividend's sign and Rem the divisor's, so 7 with -2 gives 1 and -1. In si8, -128
  // / -1 is 128, which wraps to -128. pow(2, 16) is 65536, whose low 16 bits are 0. pow(3, 20) is
  // 3486784401, above the int maximum; held at 2147483647, its low byte is 0xFF, hence -1, whereas
  // wrapping the full power would give -111.
  const std::vector<TraceCase> cases = {
      {Mod, ET::si16, {1, 1}, {7}, {1, 4}, {0, 0, 0, -2}, {0, 3},
       "fout[0,3] = mod(lhs[0,0], rhs[0,3]) // mod(7, -2) -> 1 "},
      {Pow, ET::si16, {1, 3}, {0, 0, 2}, {1, 1}, {16}, {0, 2},
       "fout[0,2] = pow(lhs[0,2], rhs[0,0]) // pow(2, 16) -> 0 "},
      {Max, ET::si16, {2}, {-1, -32768}, {2}, {1, 32767}, {1},
       "fout[1] = max(lhs[1], rhs[1]) // max(-32768, 32767) -> 32767 "},
      {Rem, ET::si8, {1, 3}, {0, 0, 7}, {1, 1}, {-2}, {0, 2}, "fout[0,2] = rem(lhs[0,2], rhs[0,0]) // rem(7, -2) -> -1 "},
      {Add, ET::si8, {2}, {0, 127}, {2}, {0, 1}, {1}, "fout[1] = add(lhs[1], rhs[1]) // add(127, 1) -> -128 "},
      {Div, ET::si8, {}, {-128}, {2}, {0, -1}, {1}, "fout[1] = div(lhs[0], rhs[1]) // div(-128, -1) -> -128 "},
      {Pow, ET::si8, {1}, {3}, {}, {20}, {0}, "fout[0] = pow(lhs[0], rhs[0]) // pow(3, 20) -> -1 "},
      {Min, ET::si8, {2, 1}, {0, -128}, {2, 2}, {0, 0, 5, 127}, {1, 1},
       "fout[1,1] = min(lhs[1,0], rhs[1,1]) // min(-128, 127) -> -128 "},
  };
  for (const TraceCase &c : cases)
    test::expectTraceLine(c.kernel, c.type, integerTensor(c.lhsShape, c.type, c.lhs),
                          integerTensor(c.rhsShape, c.type, c.rhs), c.point, c.line);
}

// Every instance of the arithmetic kernels (operation, element type and
// kind): the traced rows store the plain rows' bytes and log one line.
TEST(ArithmeticTrace, TracedEqualsPlainForEveryInstance) {
  // A std::function cannot print its target, so each kernel travels with a name used in failure
  // messages and in the skip below.
  const std::vector<std::pair<const char *, Kernel>> kernels = {
      {"add", Add}, {"div", Div}, {"mod", Mod}, {"rem", Rem}, {"max", Max}, {"min", Min}, {"pow", Pow}};
  const ET types[] = {ET::si8, ET::si16, ET::si32, ET::si64, ET::f16, ET::f32, ET::f64};
  for (const auto &named : kernels)
    for (ET type : types) {
      // Pow on f64 is left out of the sweep, which leaves 48 of the 49 pairs of operation and
      // type. The name is turned into a std::string because comparing two char pointers would
      // compare addresses.
      if (type == ET::f64 && std::string(named.first) == "pow")
        continue;
      for (const auto &shapes : test::kindShapes())
        test::expectTracedEqualsPlain(named.second, type, {2, 6}, test::sweepTensor(shapes.first, type, 3),
                                      test::sweepTensor(shapes.second, type, 4), {1, 4},
                                      std::string(named.first) + " " + getElementTypeName(type));
    }
}

// A sink that, on the first line it takes, moves the trace point to another
// element of the same call, as another thread may do meanwhile.
class MovingTracePointSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  explicit MovingTracePointSink(std::vector<long> next) : next(std::move(next)) {}
  // It counts every line the sink takes, including those after the point has moved, so a second
  // trace line shows up as 2.
  int lines = 0;

protected:
  // The base class calls this synchronously from the logging call, under its mutex, so the point
  // changes while the kernel is still running.
  void sink_it_(const spdlog::details::log_msg &) override {
    // The post-increment makes the test true for the first line alone; later lines are just
    // counted.
    if (lines++ == 0)
      Context::get().setTracePoint(next);
  }
  // Nothing is buffered, but base_sink declares this pure virtual, so it has to be defined.
  void flush_() override {}

private:
  std::vector<long> next;
};

// Each call reads the trace point once into a copy of its own: a point
// replaced while the call runs neither adds a line nor moves the traced
// element.
TEST(ArithmeticTrace, ACallKeepsTheTracePointItRead) {
  using test::integerTensor;
  const auto row = [](ET type) { return integerTensor({1, 4}, type, {1, 2, 3, 4}); };
  struct Run {
    const char *what;
    std::function<LogicalResult(Tensor &)> call;
  };
  // Each entry reaches a different kernel through one signature. BitShift appears twice, once with
  // an amount per element and once with a single amount for the whole row. The lambdas hold row by
  // reference and so must not outlive this test.
  const std::vector<Run> runs = {
      {"Add", [&](Tensor &fout) { return Add(fout, row(ET::si8), row(ET::si8)); }},
      {"BitwiseXor", [&](Tensor &fout) { return BitwiseXor(fout, row(ET::si8), row(ET::si8)); }},
      {"Less", [&](Tensor &fout) { return Less(fout, row(ET::si8), row(ET::si8)); }},
      {"BitShift rows", [&](Tensor &fout) { return BitShift(fout, row(ET::si8), row(ET::si64)); }},
      {"BitShift single amount",
       [&](Tensor &fout) { return BitShift(fout, row(ET::si8), integerTensor({1}, ET::si16, {1})); }},
  };
  for (const Run &run : runs) {
    test::TracePoint point({0, 1});
    // The new point {0,3} lies after {0,1} in the same row. A kernel that looked the point up
    // again after logging would reach it and log a second line.
    auto sink = std::make_shared<MovingTracePointSink>(std::vector<long>{0, 3});
    auto logger = std::make_shared<spdlog::logger>("moving", sink);
    logger->set_level(spdlog::level::info);
    // The default logger is shared by the whole process, so it is saved here and put back right
    // after the call. That comes before the assertions, because a failing ASSERT_TRUE returns from
    // the test and would leave the moving sink installed for later tests.
    const std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);
    Tensor fout = allocateContiguousTensor({1, 4}, ET::si8);
    const LogicalResult result = run.call(fout);
    spdlog::set_default_logger(previous);
    ASSERT_TRUE(result.succeeded) << run.what;
    EXPECT_EQ(sink->lines, 1) << run.what;
  }
}

} // namespace
} // namespace kxtl::native
