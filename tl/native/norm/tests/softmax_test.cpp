// Softmax, LogSoftmax and SoftmaxTail: worked rows, the axis exchange, the
// range-error warning, the trace lines and the refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <functional>
#include <math.h>
#include <random>
#include <tuple>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/native/norm.h"
#include "kxtl/storage.h"
#include "norm_test_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, long)>;

struct Named {
  const char *name;
  Kernel kernel;
};
const std::vector<Named> &family() {
  static const std::vector<Named> kernels = {
      {"Softmax", [](Tensor &o, const Tensor &i, long a) { return Softmax(o, i, a); }},
      {"LogSoftmax", [](Tensor &o, const Tensor &i, long a) { return LogSoftmax(o, i, a); }},
      {"SoftmaxTail", [](Tensor &o, const Tensor &i, long a) { return SoftmaxTail(o, i, a); }},
  };
  return kernels;
}

std::vector<float> runRow(const Kernel &kernel, ET type, const std::vector<float> &row) {
  const long n = static_cast<long>(row.size());
  Tensor fin = floats(type, {n}, row);
  Tensor fout = floats(type, {n}, std::vector<float>(row.size(), -7.0f));
  const LogicalResult result = kernel(fout, fin, -1);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf(fout);
}

const float logOfBound = std::log(1e-20f);

TEST(SoftmaxFamily, WorkedRows) {
  struct Case {
    const char *label;
    int kernel; // index into family()
    std::vector<float> row;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"equal values", 0, {2, 2, 2}, {1.0f / 3, 1.0f / 3, 1.0f / 3}},
      {"equal values", 1, {2, 2, 2}, {-std::log(3.0f), -std::log(3.0f), -std::log(3.0f)}},
      {"ones", 2, {1, 1, 1, 1}, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"large values", 0, {1000, 1000}, {0.5f, 0.5f}},
      {"length one", 0, {-3.5f}, {1}},
      {"length one", 1, {-3.5f}, {0}},
      {"length one", 2, {-3.5f}, {1}},
      {"length one zero", 2, {0}, {nan}},
      {"minus infinity", 0, {0, -inf}, {1, 0}},
      {"minus infinity", 1, {0, -inf}, {0, -inf}},
      {"only minus infinity", 0, {-inf, -inf}, {nan, nan}},
      {"plus infinity", 0, {1, inf}, {nan, nan}},
      {"plus infinity", 1, {1, inf}, {-inf, nan}},
      {"NaN first", 0, {nan, 1}, {nan, nan}},
      {"NaN first", 1, {nan, 1}, {nan, nan}},
      {"NaN later", 0, {1, nan, 0}, {nan, nan, nan}},
      {"NaN later", 1, {1, nan, 0}, {0 - logOfBound, nan, -1 - logOfBound}},
      {"underflow", 0, {0, -200}, {1, 0}},
      {"zero sum", 2, {1, -1, 0}, {inf, -inf, nan}},
      {"negative", 2, {1, -3}, {-0.5f, 1.5f}},
  };
  for (const Case &c : cases)
    expectSameFloats(c.expected, runRow(family()[c.kernel].kernel, ET::f32, c.row),
                     std::string(family()[c.kernel].name) + " " + c.label);
  // f16: the binary32 quotient rounded once.
  expectSameFloats({0.5f, 0.5f}, runRow(family()[0].kernel, ET::f16, {3, 3}), "f16 pair");
  expectSameFloats({0.25f, 0.75f}, runRow(family()[2].kernel, ET::f16, {1, 3}), "f16 tail");
}

TEST(SoftmaxFamily, RangeErrorWarnsOncePerElement) {
  WarningCapture capture;
  // Two exponentials underflow, one does not.
  expectSameFloats({1, 0, 0}, runRow(family()[0].kernel, ET::f32, {0, -200, -300}));
  EXPECT_EQ(capture.warnings, (std::vector<std::string>(2, "Softmax internal exp func call error")));
  capture.warnings.clear();
  runRow(family()[1].kernel, ET::f32, {0, -200});
  EXPECT_EQ(capture.warnings, (std::vector<std::string>{"Softmax internal exp func call error"}));
  capture.warnings.clear();
  runRow(family()[2].kernel, ET::f32, {1, 2});
  runRow(family()[0].kernel, ET::f32, {1, 2});
  EXPECT_TRUE(capture.warnings.empty());
}

// An f32 Softmax over its own input judges the input for the warnings
// before it overwrites it: one row alone, four rows together and a row
// left over, rows longer than a block of kept exponentials.
TEST(SoftmaxFamily, InPlaceRowsWarnAsSeparateOnes) {
  const std::vector<std::vector<long>> shapes = {{1, 2}, {5, 2}, {4, 300}, {1, 300}};
  for (const std::vector<long> &shape : shapes) {
    SCOPED_TRACE(fmt::format("[{}, {}]", shape[0], shape[1]));
    std::vector<float> values;
    for (long i = 0; i < shape[0] * shape[1]; ++i)
      values.push_back(i % 2 == 0 ? 0.0f : -200.0f);
    std::size_t separate = 0;
    std::vector<float> expected;
    {
      WarningCapture capture;
      const Tensor fin = floats(ET::f32, shape, values);
      Tensor fout = floats(ET::f32, shape, std::vector<float>(values.size(), -7.0f));
      ASSERT_TRUE(Softmax(fout, fin, -1).succeeded);
      separate = capture.warnings.size();
      expected = valuesOf(fout);
    }
    EXPECT_EQ(separate, static_cast<std::size_t>(shape[0] * shape[1] / 2));
    WarningCapture capture;
    Tensor both = floats(ET::f32, shape, values);
    ASSERT_TRUE(Softmax(both, both, -1).succeeded);
    EXPECT_EQ(capture.warnings.size(), separate);
    expectSameFloats(expected, valuesOf(both), "in place");
  }
}

// 24 values of mixed sign and magnitude.
std::vector<float> mixedValues(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-6.0f, 6.0f);
  std::vector<float> values;
  for (std::size_t i = 0; i < count; ++i)
    values.push_back(distribution(generator));
  return values;
}

// A row's maximum by ordered comparison, the first of equal ones.
float maximumOf(const std::vector<float> &row) {
  float m = row[0];
  for (float x : row)
    m = x > m ? x : m;
  return m;
}

// The maths library's expf behind a pointer the optimiser cannot see
// through: called directly with its value unused, the call is dropped for
// arguments the compiler's bounds deem free of range errors, underflows
// among them.
float (*volatile const libraryExponential)(float) = ::expf;

// The elements of a row whose exponential sets errno: the maths library
// decides which results count as range errors.
std::size_t rangeErrors(const std::vector<float> &row) {
  const float m = maximumOf(row);
  std::size_t count = 0;
  for (float x : row) {
    errno = 0;
    static_cast<void>(libraryExponential(x - m));
    count += errno != 0 ? 1 : 0;
  }
  return count;
}

// Softmax (logarithm false) or LogSoftmax of one row as written out one
// element at a time.
std::vector<float> rowModel(const std::vector<float> &row, bool logarithm) {
  const float m = maximumOf(row);
  float sum = 0.0f;
  for (float x : row)
    sum = sum + std::exp(x - m);
  std::vector<float> out;
  for (float x : row)
    out.push_back(logarithm ? (x - m) - std::log(std::fmax(sum, 1e-20f)) : std::exp(x - m) / sum);
  return out;
}

// Rows long enough for the maximum's lanes and the kept exponentials, with
// the values that decide them (a NaN first or later, both zeros, -inf,
// underflowing exponentials), against the row as written out one element at
// a time; each range error warns once (the table gives the least count).
TEST(SoftmaxFamily, LongRowsMatchTheElementByElementRow) {
  const auto model = [](const std::vector<float> &row) { return rowModel(row, false); };
  std::vector<float> underflows = mixedValues(40, 3);
  underflows[5] = -300.0f;
  underflows[22] = -250.0f;
  underflows[39] = -400.0f;
  std::vector<float> zeros(37, -1.0f);
  zeros[3] = -0.0f;
  zeros[8] = 0.0f;
  std::vector<float> nanFirst = mixedValues(33, 4);
  nanFirst[0] = nan;
  std::vector<float> nanLater = mixedValues(33, 6);
  nanLater[17] = nan;
  nanLater[30] = -inf;
  // Several runs of exponentials, wide differences from the maximum (the
  // last normal results, the subnormal ones, underflow) in the later runs.
  std::vector<float> longer = mixedValues(700, 7);
  longer[300] = 20.0f;
  const std::vector<float> differences = {-87.0f, -87.4f, -88.0f, -100.0f, -103.5f, -104.0f, -150.0f};
  for (std::size_t i = 0; i < differences.size(); ++i)
    longer[400 + 37 * i] = 20.0f + differences[i];
  for (const auto &[label, row, warnings] :
       std::vector<std::tuple<const char *, std::vector<float>, std::size_t>>{{"underflows", underflows, 3},
                                                                             {"zeros", zeros, 0},
                                                                             {"NaN first", nanFirst, 0},
                                                                             {"NaN later", nanLater, 0},
                                                                             {"several runs", longer, 2}}) {
    WarningCapture capture;
    expectSameFloats(model(row), runRow(family()[0].kernel, ET::f32, row), label);
    EXPECT_EQ(capture.warnings.size(), rangeErrors(row)) << label;
    EXPECT_GE(capture.warnings.size(), warnings) << label;
  }
}

// Rows of n from values, through the kernel along the last axis (fout fin
// itself with inPlace), read back.
std::vector<float> runRows(const Kernel &kernel, long n, const std::vector<float> &values, bool inPlace = false) {
  const long rows = static_cast<long>(values.size()) / n;
  Tensor fin = f32({rows, n}, values);
  Tensor fout = inPlace ? fin : f32({rows, n}, std::vector<float>(values.size(), -7.0f));
  const LogicalResult result = kernel(fout, fin, -1);
  EXPECT_TRUE(result.succeeded) << result.message;
  return valuesOf(fout);
}

std::vector<float> modelRows(long n, const std::vector<float> &values, bool logarithm) {
  std::vector<float> expected;
  for (std::size_t start = 0; start < values.size(); start += static_cast<std::size_t>(n)) {
    const std::vector<float> row(values.begin() + static_cast<long>(start), values.begin() + static_cast<long>(start) + n);
    for (float value : rowModel(row, logarithm))
      expected.push_back(value);
  }
  return expected;
}

// Packed rows go four at a time: six rows of 600 (one group of four and two
// rows alone), each with its own maximum, an underflow and the values that
// decide a row (a NaN first, -inf, the last normal and subnormal
// exponentials), apart and in place, under every rounding mode: the rows
// as written out one element at a time, one warning per range error
// (apart: in place the second look reads the exponentials).
TEST(SoftmaxFamily, PackedRowsMatchTheElementByElementRows) {
  const long n = 600;
  std::vector<float> values = mixedValues(6 * 600, 8);
  values[0 * 600 + 10] = 30.0f;
  values[0 * 600 + 400] = 30.0f - 104.0f;
  values[1 * 600 + 0] = nan;
  values[2 * 600 + 599] = -inf;
  values[2 * 600 + 300] = 20.0f;
  values[2 * 600 + 301] = 20.0f - 87.3f;
  values[2 * 600 + 302] = 20.0f - 103.5f;
  values[3 * 600 + 257] = -200.0f;
  values[5 * 600 + 5] = -300.0f;
  std::size_t expectedWarnings = 0;
  for (std::size_t start = 0; start < values.size(); start += static_cast<std::size_t>(n))
    expectedWarnings += rangeErrors(std::vector<float>(values.begin() + static_cast<long>(start),
                                                       values.begin() + static_cast<long>(start) + n));
  EXPECT_GE(expectedWarnings, 3u);
  const int saved = fegetround();
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    for (bool inPlace : {false, true}) {
      fesetround(mode);
      const std::vector<float> expected = modelRows(n, values, false);
      const std::vector<float> expectedLog = modelRows(n, values, true);
      WarningCapture capture;
      const std::vector<float> softmax = runRows(family()[0].kernel, n, values, inPlace);
      const std::size_t warnings = capture.warnings.size();
      const std::vector<float> logSoftmax = runRows(family()[1].kernel, n, values, inPlace);
      fesetround(saved);
      const std::string what = "mode " + std::to_string(mode) + (inPlace ? " in place" : "");
      expectSameFloats(expected, softmax, "Softmax " + what);
      expectSameFloats(expectedLog, logSoftmax, "LogSoftmax " + what);
      if (!inPlace) {
        EXPECT_EQ(warnings, expectedWarnings) << what;
      }
    }
  }
}

// fout shifted over fin by whole and part rows, in one storage and in two
// storages over one buffer: every kernel of the family gives what separate
// buffers give, whatever order its loops take.
TEST(SoftmaxFamily, ShiftedOutputsGiveTheSeparateBufferResult) {
  const long rows = 3;
  const long n = 5;
  const long count = rows * n;
  const std::vector<float> values = mixedValues(static_cast<std::size_t>(count + 2 * n), 9);
  for (const Named &k : family()) {
    for (ET type : {ET::f32, ET::f16}) {
      const long width = type == ET::f32 ? 4 : 2;
      for (long shift : {-n, -2L, -1L, 1L, 2L, n}) {
        for (bool twoStorages : {false, true}) {
          // fin at element n of the buffer, fout shift elements from it.
          const Tensor whole = floats(type, {count + 2 * n}, values);
          const Tensor finBefore(std::vector<long>{rows, n}, std::vector<long>{n * width, width}, type, n * width,
                                 whole.storage);
          const Tensor separateIn = makeContiguousCopy(finBefore);
          Tensor separateOut = floats(type, {rows, n}, std::vector<float>(static_cast<std::size_t>(count), 0));
          ASSERT_TRUE(k.kernel(separateOut, separateIn, -1).succeeded);
          std::shared_ptr<Storage> outStorage = whole.storage;
          if (twoStorages)
            outStorage = Storage::createExternal(
                ude::MutableArrayRef<char>(static_cast<char *>(whole.storage->data), whole.storage->size), hostDevice,
                0);
          Tensor fout(std::vector<long>{rows, n}, std::vector<long>{n * width, width}, type, (n + shift) * width,
                      outStorage);
          const std::string what = fmt::format("{} {} shift {}{}", k.name, getElementTypeName(type), shift,
                                               twoStorages ? " two storages" : "");
          ASSERT_TRUE(k.kernel(fout, finBefore, -1).succeeded) << what;
          expectSameFloats(valuesOf(separateOut), valuesOf(fout), what);
        }
      }
    }
  }
}

TEST(SoftmaxFamily, AxisIsExchangedWithTheLast) {
  const std::vector<float> values = mixedValues(24, 5);
  for (const Named &k : family()) {
    for (ET type : {ET::f32, ET::f16}) {
      for (long axis : {0L, 1L, -3L}) {
        const long normalised = axis < 0 ? axis + 3 : axis;
        std::vector<long> swap = {0, 1, 2};
        std::swap(swap[static_cast<std::size_t>(normalised)], swap[2]);
        Tensor fin = floats(type, {2, 3, 4}, values);
        Tensor fout = floats(type, {2, 3, 4}, std::vector<float>(24, 0));
        ASSERT_TRUE(k.kernel(fout, fin, axis).succeeded);
        // The same kernel on a packed copy with the axes exchanged.
        const Tensor swappedIn = makeContiguousCopy(fin.permute(swap));
        Tensor swappedOut = makeContiguousCopy(fout.permute(swap));
        ASSERT_TRUE(k.kernel(swappedOut, swappedIn, -1).succeeded);
        expectSameFloats(valuesOf(swappedOut), valuesOf(fout.permute(swap)),
                         std::string(k.name) + " axis " + std::to_string(axis));
      }
    }
  }
}

TEST(SoftmaxFamily, StridedOutputAndSharedTensor) {
  const std::vector<float> values = {1, 2, 3, 4, 0, -1};
  for (const Named &k : family()) {
    Tensor fin = f32({2, 3}, values);
    Tensor expected = f32({2, 3}, std::vector<float>(6, 0));
    ASSERT_TRUE(k.kernel(expected, fin, 1).succeeded);
    // A strided fout receives the values in its viewed elements only.
    Tensor spaced = spacedTensor(ET::f32, {2, 3}, 42.0f);
    ASSERT_TRUE(k.kernel(spaced, fin, 1).succeeded);
    expectSameFloats(valuesOf(expected), valuesOf(spaced), k.name);
    const std::vector<float> whole =
        readElements<float>(Tensor(std::vector<long>{12}, std::vector<long>{4}, ET::f32, 0, spaced.storage));
    for (std::size_t i = 1; i < whole.size(); i += 2)
      EXPECT_EQ(whole[i], 42.0f) << k.name << " gap " << i;
    // fout and fin the same tensor.
    Tensor inPlace = f32({2, 3}, values);
    ASSERT_TRUE(k.kernel(inPlace, inPlace, -1).succeeded);
    expectSameFloats(valuesOf(expected), valuesOf(inPlace), std::string(k.name) + " in place");
  }
}

TEST(SoftmaxFamily, RankZeroIsOneElement) {
  for (int i = 0; i < 3; ++i) {
    Tensor fin = f32({}, {4.0f});
    Tensor fout = f32({}, {-1.0f});
    ASSERT_TRUE(family()[i].kernel(fout, fin, -1).succeeded);
    EXPECT_EQ(valuesOf(fout), std::vector<float>{i == 1 ? 0.0f : 1.0f}) << family()[i].name;
  }
}

TEST(SoftmaxFamily, TraceLines) {
  struct Case {
    int kernel;
    std::vector<long> shape;
    long axis;
    std::vector<float> values;
    std::vector<long> point;
    std::vector<std::string> lines;
  };
  // [2, 3, 4] along axis 0: the caller's (i, j, k) is traced by (k, j, i).
  std::vector<float> cube(24, 0.0f);
  cube[0 * 12 + 1 * 4 + 3] = 1;
  cube[1 * 12 + 1 * 4 + 3] = 1;
  const std::vector<Case> cases = {
      {0, {2, 3, 4}, 0, cube, {3, 1, 0}, {"fout[3,1,0] = exp(fin[3,1,0] - 1) / 2 // (1 - 1) / 2 -> 0.5"}},
      {0, {2, 3, 4}, 0, cube, {0, 1, 3}, {}},
      {0, {2, 3, 4}, 0, cube, {3, 1}, {}},
      {1,
       {2, 2},
       -1,
       {1, 1, 0, 0},
       {0, 1},
       {fmt::format("fout[0,1] = (fin[0,1] - 1) - log(2) // (1 - 1) - log(2) -> {}", -std::log(2.0f))}},
      {2, {2, 2}, 1, {1, 3, 5, 5}, {0, 1}, {"fout[0,1] = fin[0,1] / 4 // 3 / 4 -> 0.75"}},
      {2, {3}, 0, {1, 1, 2}, {2}, {"fout[2] = fin[2] / 4 // 2 / 4 -> 0.5"}},
      {0, {}, -1, {7}, {0}, {"fout[0] = exp(fin[0] - 7) / 1 // (7 - 7) / 1 -> 1"}},
  };
  for (const Case &c : cases) {
    const Named &k = family()[c.kernel];
    for (ET type : {ET::f32, ET::f16}) {
      Tensor fin = floats(type, c.shape, c.values);
      Tensor plain = floats(type, c.shape, std::vector<float>(c.values.size(), 0));
      ASSERT_TRUE(k.kernel(plain, fin, c.axis).succeeded);
      Tensor traced = floats(type, c.shape, std::vector<float>(c.values.size(), 0));
      kxtl::test::DefaultLoggerCapture capture;
      {
        TracePoint point(c.point);
        ASSERT_TRUE(k.kernel(traced, fin, c.axis).succeeded);
      }
      if (type == ET::f32)
        EXPECT_EQ(infoLines(capture.text()), c.lines) << k.name;
      else
        EXPECT_EQ(infoLines(capture.text()).size(), c.lines.size()) << k.name;
      expectSameFloats(valuesOf(plain), valuesOf(traced), std::string(k.name) + " traced");
    }
  }
}

TEST(SoftmaxFamily, Refusals) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    long axis;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"shapes differ", f32({2, 3}, std::vector<float>(6, 0)), f32({3, 2}, std::vector<float>(6, 0)), -1,
       "shape mismatch"},
      {"types differ", f16({2, 3}, std::vector<float>(6, 0)), f32({2, 3}, std::vector<float>(6, 0)), -1,
       "type mismatch"},
      {"axis past the end", f32({2, 3}, std::vector<float>(6, 0)), f32({2, 3}, std::vector<float>(6, 0)), 2,
       "invalid axis 2, rank 2"},
      {"axis before the start", f32({2, 3}, std::vector<float>(6, 0)), f32({2, 3}, std::vector<float>(6, 0)), -3,
       "invalid axis -3, rank 2"},
      {"rank 0 takes only -1", f32({}, {0}), f32({}, {0}), 0, "invalid axis 0, rank 0"},
      {"f64", zeros(ET::f64, {2}), zeros(ET::f64, {2}), -1, "unknown element type: f64"},
      {"fout never typed", descriptor({2, 3}, ET::invalid), f32({2, 3}, std::vector<float>(6, 0)), -1,
       "unknown element type: invalid"},
      {"fin of rank 0", f32({2, 3}, std::vector<float>(6, 0)), f32({}, {1}), -1, "shape mismatch"},
      {"fin never typed", f32({2, 3}, std::vector<float>(6, 0)), descriptor({2, 3}, ET::invalid), -1,
       "fin has no data"},
      {"fin without storage", f32({2, 3}, std::vector<float>(6, 0)), descriptor({2, 3}, ET::f32), -1,
       "fin has no data"},
      {"fout without storage", descriptor({2, 3}, ET::f32), f32({2, 3}, std::vector<float>(6, 0)), -1,
       "fout has no data"},
  };
  for (const Named &k : family()) {
    for (const Case &c : cases) {
      expectRefused(c.fout, std::string(k.name) + " " + c.label, c.message,
                    [&](Tensor &fout) { return k.kernel(fout, c.fin, c.axis); });
    }
  }
}

} // namespace
} // namespace kxtl::native::test
