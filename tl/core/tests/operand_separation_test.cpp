// A kernel called beside its outputs as its record calls it: outputs that
// repeat an element or meet each other are refused with the record's
// messages before the kernel runs, and an input that meets an output is
// read from a copy as the kernel's reading says.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kxtl/operand_separation.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

using test::makeIota;
using test::readElements;

// fout[i] = fin[n - 1 - i] + shift: reads elements in an order of its own,
// so that reading its output's bytes shows.
LogicalResult reverseAdd(Tensor &fout, const Tensor &fin, long shift) {
  const long n = fin.shape[0];
  for (long i = 0; i < n; ++i) {
    std::int32_t value = 0;
    std::memcpy(&value, static_cast<const char *>(fin.storage->data) + fin.offset + (n - 1 - i) * fin.strides[0],
                sizeof value);
    value += static_cast<std::int32_t>(shift);
    std::memcpy(static_cast<char *>(fout.storage->data) + fout.offset + i * fout.strides[0], &value, sizeof value);
  }
  return LogicalResult::success();
}

// Two outputs, written whole.
LogicalResult twoCopies(Tensor &first, Tensor &second, const Tensor &fin) {
  first.fill(fin, {}, {});
  second.fill(fin, {}, {});
  return LogicalResult::success();
}

TEST(CallBesideOutputs, InputsTheOutputMeetsAreReadFromACopy) {
  for (long shift : {-2L, -1L, 0L, 1L, 2L}) {
    for (bool ownStorage : {false, true}) {
      const Tensor whole = makeIota<std::int32_t>({12}, ElementType::si32);
      const Tensor fin = test::makeView(whole, {6}, {4}, 3 * 4);
      Tensor fout = test::makeView(whole, {6}, {4}, (3 + shift) * 4);
      if (ownStorage)
        fout = test::overOwnStorage(fout);
      ASSERT_TRUE(callBesideOutputs<InputReading::elements>(&reverseAdd, fout, fin, 100L).succeeded);
      const std::vector<std::int32_t> expected = {108, 107, 106, 105, 104, 103};
      EXPECT_EQ(readElements<std::int32_t>(fout), expected) << shift << ownStorage;
    }
  }
}

TEST(CallBesideOutputs, RefusesOutputsAsTheRecordsDoLeavingThemAsGiven) {
  const Tensor fin = makeIota<std::int32_t>({4}, ElementType::si32);
  const Tensor whole = makeIota<std::int32_t>({8}, ElementType::si32);
  // Stride 0 over four positions: one element from four.
  Tensor repeated = test::makeView(whole, {4}, {0}, 0);
  LogicalResult result = callBesideOutputs<InputReading::elements>(&reverseAdd, repeated, fin, 1L);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message,
            "(Impl invoke) The output params: The 0-th output must not reach one element from two positions");
  // Distinct false: any view (a kernel that writes no element) is taken.
  EXPECT_TRUE((callBesideOutputs<InputReading::asGiven, false>(
                   +[](Tensor &, const Tensor &) { return LogicalResult::success(); }, repeated, fin))
                  .succeeded);
  Tensor first = test::makeView(whole, {4}, {4}, 0);
  Tensor second = test::overOwnStorage(test::makeView(whole, {4}, {4}, 8));
  result = callBesideOutputs<InputReading::elements>(&twoCopies, first, second, fin);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "(Impl invoke) The output params: The 1-th parameter shares bytes with the 0-th output");
  EXPECT_EQ(readElements<std::int32_t>(whole), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}


// The cheap tests a record's invoke makes before the general rule: what they
// keep as given (no bytes, Storages apart, the output's very view read in
// place) the general rule keeps too; every other input over the output's
// bytes, the first byte shared included, goes on to that rule. The input
// lies over a Storage of its own, as a record's conversion gives it.
TEST(PlainlyBeside, KeepsOnlyWhatTheRuleKeeps) {
  const Tensor whole = makeIota<std::int32_t>({12}, ElementType::si32);
  const Tensor elsewhere = makeIota<std::int32_t>({12}, ElementType::si32);
  const Tensor fout = test::makeView(whole, {2, 3}, {12, 4}, 8);
  Tensor asFloats = test::overOwnStorage(fout);
  asFloats.type = ElementType::f32;
  struct Case {
    const char *what;
    Tensor fin;
    bool keptInPlace;
    bool keptAsElements;
  };
  const Case cases[] = {
      {"the output's view", test::overOwnStorage(fout), true, false},
      {"the output's view over its Storage", fout, true, false},
      {"one element after", test::overOwnStorage(test::makeView(whole, {2, 3}, {12, 4}, 12)), false, false},
      {"another shape over the first byte", test::overOwnStorage(test::makeView(whole, {3, 2}, {8, 4}, 8)), false,
       false},
      {"other strides over the first byte", test::overOwnStorage(test::makeView(whole, {2, 3}, {4, 8}, 8)), false,
       false},
      {"another type over the first byte", asFloats, false, false},
      {"a Storage apart", test::makeView(elsewhere, {2, 3}, {12, 4}, 8), true, true},
      {"no bytes", Tensor(), true, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(detail::plainlyBesideFitting(c.fin, InputReading::elementsInPlace, fout), c.keptInPlace) << c.what;
    EXPECT_EQ(detail::plainlyBesideFitting(c.fin, InputReading::elements, fout), c.keptAsElements) << c.what;
    EXPECT_EQ(detail::plainlyBeside(c.fin, InputReading::elementsInPlace, fout), c.keptInPlace) << c.what;
    EXPECT_EQ(detail::plainlyBeside(c.fin, InputReading::elements, fout), c.keptAsElements) << c.what;
    if (c.keptInPlace) {
      EXPECT_FALSE(mustCopyBeside(c.fin, fout, InputReading::elementsInPlace)) << c.what;
    }
  }
  // A view past its Storage is the direct caller's to refuse: never plainly
  // beside, though its first byte and extents are the output's.
  Tensor past = test::overOwnStorage(fout);
  past.shape[0] = 4;
  EXPECT_FALSE(detail::plainlyBeside(past, InputReading::elements, test::makeView(elsewhere, {2, 3}, {12, 4}, 0)));
}

// An extent below 0 over bytes is found wherever it lies, also behind an
// axis whose reach passes 64 bits; an output may carry one.
TEST(DirectViewFault, NegativeExtentsBehindReachesPast64Bits) {
  const long big = long{1} << 62;
  const long most = std::numeric_limits<long>::max();
  struct Case {
    std::vector<long> shape, strides;
    long offset;
  };
  const std::vector<Case> cases{{{3, -1}, {16, 4}, 0},
                                {{3, -1}, {big, 4}, 0},
                                {{3, -1}, {most, 4}, 0},
                                {{2, -1}, {most, 4}, 4},
                                {{3, std::numeric_limits<long>::min()}, {big, 4}, 0},
                                {{3, long{1} << 61, -1}, {std::numeric_limits<long>::min(), -4, 4}, 0},
                                {{2, 3, -1}, {-most, 4, 4}, -8}};
  std::vector<float> bytes(16, 1.0f);
  for (const Case &c : cases) {
    const Tensor view(c.shape, c.strides, ElementType::f32, c.offset,
                      Storage::createExternal(ude::MutableArrayRef<char>(reinterpret_cast<char *>(bytes.data()), 64),
                                              hostDevice, 0));
    EXPECT_EQ(directViewFault(view), DirectViewFault::negativeExtent) << view;
    EXPECT_TRUE(refusedView(directViewFault(view), false)) << view;
    EXPECT_FALSE(refusedView(directViewFault(view), true)) << view;
  }
}

} // namespace
} // namespace kxtl
