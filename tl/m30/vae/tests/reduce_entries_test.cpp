// The m30 reduce entries: the numpy oracle of
// fixtures/make_reduce_entries_fixture.py over sets of axes, the direct and
// the permuted paths, a strided fout, the messages in check order and the
// four registered names.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/m30/vae.h"
#include "output_over_input.h"
#include "vae_test_support.h"

namespace reduce_entries_test {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using vaetest::bitsOf;
using vaetest::fromBits;
namespace m30 = kxtl::m30;

// One row of the included fixture. The rows fill the fields by position, so adding or moving a
// field means changing the fixture with it. An invalid psum type stands for no psum. The entry
// name picks the kernel: "sum" and "mean" run ReduceSum, "maxv" runs ReduceMaxV and any other name
// ReduceMaxI.
struct FixtureCase {
  const char *name, *entry;
  ElementType fin, out, psum;
  std::vector<long> shape, axes;
  long shift;
  // Passed to the kernel as it stands; the entry name "mean" does not set it.
  bool mean;
  long scale, meanShift;
  const char *round;
  bool saturate, sixLanes;
  long startC;
  std::vector<std::uint32_t> finBits, psumBits, expected;
};

const FixtureCase fixtureCases[] = {
#include "fixtures/reduce_entries_fixture.inc"
};

// Gives the shape with each reduced axis set to 1, as numpy's keepdims does: {2, 3, 4} over {-1}
// gives {2, 3, 1}. A negative axis counts from the end. The axes are not checked, and one out of
// range would write outside the vector, so callers must pass valid ones.
std::vector<long> keptShape(const std::vector<long> &shape, const std::vector<long> &axes) {
  std::vector<long> kept = shape;
  for (long axis : axes)
    kept[static_cast<std::size_t>(axis < 0 ? axis + static_cast<long>(shape.size()) : axis)] = 1;
  return kept;
}

// Lets the config size the output, then runs the kernel on an output of that shape, so a case
// exercises the two together. Failures are recorded with the case's name and the bits are returned
// anyway, for the caller to compare.
std::vector<std::uint32_t> runFixture(const FixtureCase &c, std::vector<long> tracePoint) {
  Tensor fin = fromBits(c.shape, c.fin, c.finBits);
  Tensor psum = c.psum == ElementType::invalid ? Tensor() : fromBits(keptShape(c.shape, c.axes), c.psum, c.psumBits);
  Tensor configured;
  // The type is set before the config runs, which takes a preset type into account and fills in
  // the shape.
  configured.type = c.out;
  // As a std::string the name compares by its text; two const char pointers would compare by
  // address.
  const std::string entry = c.entry;
  // Cases for ReduceMaxI are sized by ReduceMaxVConfig as well, since an index output has the same
  // shape as a value output.
  const LogicalResult config =
      entry == "sum" || entry == "mean"
          ? m30::ReduceSumConfig(configured, psum, fin, c.axes, c.shift, c.mean, c.scale, c.meanShift, c.round,
                                 c.saturate, c.sixLanes)
          : m30::ReduceMaxVConfig(configured, psum, fin, c.axes, c.startC);
  EXPECT_TRUE(config.succeeded) << c.name << ": " << config.message;
  Tensor fout = vaetest::sentinel(std::vector<long>(configured.getShape().begin(), configured.getShape().end()), c.out);
  // Set only after the config, so tracing covers the kernel call alone.
  const vaetest::TracePointScope scope(std::move(tracePoint));
  LogicalResult result = LogicalResult::success();
  if (entry == "sum" || entry == "mean")
    result = m30::ReduceSum(fout, psum, fin, c.axes, c.shift, c.mean, c.scale, c.meanShift, c.round, c.saturate,
                            c.sixLanes);
  else if (entry == "maxv")
    result = m30::ReduceMaxV(fout, psum, fin, c.axes, c.startC);
  else
    result = m30::ReduceMaxI(fout, psum, fin, c.axes, c.startC);
  EXPECT_TRUE(result.succeeded) << c.name << ": " << result.message;
  return bitsOf(fout);
}

TEST(M30ReduceEntries, MatchNumpyOverAxisSets) {
  for (const FixtureCase &c : fixtureCases) {
    // Each case runs once with an empty trace point and once with {0}, and must give the same bits
    // both times.
    EXPECT_EQ(runFixture(c, {}), c.expected) << c.name;
    EXPECT_EQ(runFixture(c, {0}), c.expected) << c.name << " traced at no position";
  }
}

// Axes 3 and 1 of [N, C, H, W] merge into W x C channels, W outermost.
TEST(M30ReduceEntries, MergedIndexRunsOverTheAxesInListOrder) {
  // fin [1, 2, 1, 3]: the maximum 9 sits at c = 1, w = 0.
  Tensor fin = fromBits({1, 2, 1, 3}, ElementType::si8, {1, 2, 3, 9, 5, 4});
  Tensor fout = vaetest::sentinel({1, 1, 1, 1}, ElementType::si32);
  ASSERT_TRUE(m30::ReduceMaxI(fout, Tensor(), fin, {3, 1}, 10).succeeded);
  // The index is w x C + c with C = 2, so 0 x 2 + 1, and the start value 10 is added to it: 11.
  EXPECT_EQ(bitsOf(fout)[0], 0u * 2 + 1 + 10);
  ASSERT_TRUE(m30::ReduceMaxI(fout, Tensor(), fin, {1, 3}, 10).succeeded);
  // With axis 1 listed first the index is c x W + w with W = 3, so 1 x 3 + 0, plus 10: 13. The
  // maximum is the same element, so only the order of the list changes the result.
  EXPECT_EQ(bitsOf(fout)[0], 1u * 3 + 0 + 10);
  // Index, then value, per channel row.
  Tensor packed = vaetest::sentinel({1, 2, 1, 2}, ElementType::si16);
  ASSERT_TRUE(m30::ReduceMaxVI(packed, Tensor(), fin, {-1}, 0).succeeded);
  // Row c = 0 has its maximum 3 at w = 2 and row c = 1 its 9 at w = 0. The output therefore needs
  // two elements along the reduced axis, not one.
  EXPECT_EQ(bitsOf(packed), (std::vector<std::uint32_t>{2, 3, 0, 9}));
}

// Reducing several axes of a fout that is not packed works on a merged
// copy; the results reach fout and its gaps keep their bytes.
TEST(M30ReduceEntries, StridedFoutReceivesMergedResults) {
  Tensor fin = fromBits({2, 3, 2}, ElementType::si8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Tensor buffer = vaetest::sentinel({1, 6, 1}, ElementType::si16);
  // The copy shares the buffer's storage, so what is written through fout can be read back through
  // buffer, gaps included.
  Tensor fout = buffer;
  fout.shape[1] = 3;
  // Three elements at twice the stride: fout covers elements 0, 2 and 4 of the buffer, while 1, 3
  // and 5 keep the filler 0x5A5A.
  fout.strides[1] *= 2;
  ASSERT_TRUE(m30::ReduceSumNoPsum(fout, fin, {0, 2}, 0, false, 0, 0, "FLOOR", true, false).succeeded);
  // Index 0 of the kept axis collects 1 and 2 from the first block and 7 and 8 from the second, 18
  // in all.
  EXPECT_EQ(bitsOf(buffer), (std::vector<std::uint32_t>{1 + 2 + 7 + 8, 0x5A5A, 3 + 4 + 9 + 10, 0x5A5A, 5 + 6 + 11 + 12,
                                                          0x5A5A}));
  // The max path takes the same way back.
  ASSERT_TRUE(m30::ReduceMaxVNoPsum(fout, fin, {2, 0}, 0).succeeded);
  EXPECT_EQ(bitsOf(buffer), (std::vector<std::uint32_t>{8, 0x5A5A, 10, 0x5A5A, 12, 0x5A5A}));
}

TEST(M30ReduceEntries, DirectCallKeepsTheOtherChannels) {
  Tensor fin = fromBits({2, 2}, ElementType::si8, {1, 2, 3, 4});
  for (bool mean : {false, true}) {
    // The last extent is 3 although one result per row is written. Reducing only the last axis
    // accepts this and writes channel 0, so the other two channels must still hold the filler.
    Tensor fout = vaetest::sentinel({2, 3}, ElementType::si16);
    // Scale 2 and a mean shift of 1 cancel out, so the mean gives the same 3 and 7 as the plain
    // sum, which ignores both numbers.
    ASSERT_TRUE(m30::ReduceSumNoPsum(fout, fin, {-1}, 0, mean, 2, 1, "FLOOR", true, false).succeeded);
    // The mean of the sums: (s x 2) >> 1.
    EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{3, 0x5A5A, 0x5A5A, 7, 0x5A5A, 0x5A5A})) << mean;
  }
  // No axis: the unit reduces the last one, as listed alone.
  Tensor fout = vaetest::sentinel({2, 1}, ElementType::si16);
  // The empty list sums each row, 1 + 2 and 3 + 4, as {-1} did above.
  ASSERT_TRUE(m30::ReduceSumNoPsum(fout, fin, {}, 0, false, 0, 0, "FLOOR", true, false).succeeded);
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{3, 7}));
  // Float input ignores mean, and scale's high bits.
  Tensor half = fromBits({1, 2}, ElementType::f16, {0x3C00, 0x4000});
  Tensor plain = vaetest::sentinel({1, 1}, ElementType::f16), averaged = vaetest::sentinel({1, 1}, ElementType::f16);
  ASSERT_TRUE(m30::ReduceSumNoPsum(plain, half, {1}, 0, false, 0x3C00, 0, "EVEN", false, true).succeeded);
  // Shift 5, mean shift 3 and saturate change nothing either: 1.0 + 2.0 stays 3.0 (0x4200). The
  // low 16 bits of 0x73C00 are 0x3C00, the f16 bits of 1.0, the same scale as in the plain call.
  ASSERT_TRUE(m30::ReduceSumNoPsum(averaged, half, {1}, 5, true, 0x73C00, 3, "EVEN", true, true).succeeded);
  EXPECT_EQ(bitsOf(plain), (std::vector<std::uint32_t>{0x4200}));
  EXPECT_EQ(bitsOf(averaged), bitsOf(plain));
}

// ReduceMaxVI over the last axis with fout one si16 element after fin's
// first, in its buffer: each position's result lands on the next
// position's channels, which are still read as given.
TEST(M30ReduceEntries, OutputAnElementAfterFinGivesTheSeparateResult) {
  const Tensor fin = fromBits({1, 4, 1, 3}, ElementType::si8, {1, 9, 4, 7, 2, 8, 0x80, 5, 3, 6, 6, 0xFE});
  // The list holds fout, psum and fin in that order. Position 0 has its maximum 9 at index 1, and
  // these two si16 values fill bytes 2 to 5 of fin's buffer. Bytes 3 to 5 are position 1's
  // channels 7, 2 and 8, so writing before reading them would spoil the next result.
  kxtl::test::expectOutputOverInputAsApart(
      [](std::vector<Tensor> &t) { return m30::ReduceMaxVI(t[0], t[1], t[2], {-1}, 0); },
      {vaetest::sentinel({1, 4, 1, 2}, ElementType::si16), Tensor(), fin}, 1, 2);
}

TEST(M30ReduceEntries, RefusesInCheckOrder) {
  const Tensor fin = fromBits({2, 3, 4}, ElementType::si8, std::vector<std::uint32_t>(24, 1));
  struct Case {
    const char *message;
    std::function<LogicalResult()> call;
  };
  // Two short forms keep the cases to what they vary: sum takes an optional psum and writes si32,
  // max goes without a psum and writes si8. Both build an output of exactly the shape asked for,
  // fitting or not.
  auto sum = [](std::vector<long> foutShape, const Tensor &psum, const Tensor &in, std::vector<long> axes) {
    Tensor fout = vaetest::sentinel(foutShape, ElementType::si32);
    return m30::ReduceSum(fout, psum, in, axes, 0, false, 0, 0, "FLOOR", false, false);
  };
  auto max = [](std::vector<long> foutShape, const Tensor &in, std::vector<long> axes) {
    Tensor fout = vaetest::sentinel(foutShape, ElementType::si8);
    return m30::ReduceMaxVNoPsum(fout, in, axes, 0);
  };
  // Axes are checked before the tensors' validity, so an empty fin is reported as rank 0 in the
  // axis message. Repeats are found after negative axes are resolved, -2 being axis 1 at rank 3,
  // but the message prints the axis as it was listed. They need not be neighbours, as {2, 1, 2}
  // shows. In the last case the message names fout's si32, not fin's f32.
  const Case cases[] = {
      {"fout, fin and psum should have same rank.", [&] { return sum({2, 1}, Tensor(), fin, {1}); }},
      {"fout, fin and psum should have same rank.",
       [&] { return sum({2, 1, 4}, vaetest::sentinel({2, 4}, ElementType::si32), fin, {1}); }},
      {"invalid reduce axis 3, finRank 3", [&] { return sum({2, 1, 4}, Tensor(), fin, {3}); }},
      {"invalid reduce axis -4, finRank 3", [&] { return max({2, 1, 4}, fin, {-4}); }},
      {"repeated reduce axis -2", [&] { return sum({2, 1, 1}, Tensor(), fin, {1, -2}); }},
      {"repeated reduce axis 2", [&] { return max({2, 1, 1}, fin, {2, 1, 2}); }},
      {"invalid reduce axis 1, finRank 0", [&] { return max({2, 1, 4}, Tensor(), {1}); }},
      {"fout and fin must be valid.", [&] {
         // With a good fin and a good axis, the default Tensor, which has no type, is the only
         // fault.
         Tensor untyped;
         return m30::ReduceMaxVNoPsum(untyped, fin, {1}, 0);
       }},
      {"n,h,w of fin and fout must be identical", [&] { return sum({2, 1, 5}, Tensor(), fin, {1}); }},
      {"n,h,w of fin and fout must be identical",
       [&] { return sum({2, 1, 4}, vaetest::sentinel({3, 1, 4}, ElementType::si32), fin, {1}); }},
      {"reduced axis should be 1", [&] { return max({2, 2, 4}, fin, {1}); }},
      {"n,h,w of fin and fout must be identical", [&] { return max({2, 3, 1}, fromBits({2, 2, 4}, ElementType::si8,
                                                                                        std::vector<std::uint32_t>(16, 0)),
                                                                    {-1}); }},
      {"unknown element type: si32",
       [&] { return sum({2, 3, 1}, Tensor(), vaetest::sentinel({2, 3, 4}, ElementType::f32), {-1}); }},
  };
  for (const Case &c : cases) {
    const LogicalResult result = c.call();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
  }
  Tensor configured;
  // The config reaches its axis check although the output has no type or shape yet.
  EXPECT_EQ(m30::ReduceMaxVNoPsumConfig(configured, fin, {3}, 0).message, "invalid reduce axis 3, finRank 3");
  // The four configs refuse what the kernels refuse, a repeated axis among
  // it, naming the same axis first.
  using ConfigCall = std::function<LogicalResult(Tensor &, const std::vector<long> &)>;
  // Each config is wrapped to take just an output and the axes, so that one list of bad axes can
  // run over them.
  const std::vector<std::pair<const char *, ConfigCall>> configs = {
      {"ReduceSumConfig",
       [&](Tensor &out, const std::vector<long> &axes) {
         return m30::ReduceSumConfig(out, Tensor(), fin, axes, 0, false, 0, 0, "FLOOR", false, false);
       }},
      {"ReduceSumNoPsumConfig",
       [&](Tensor &out, const std::vector<long> &axes) {
         return m30::ReduceSumNoPsumConfig(out, fin, axes, 0, false, 0, 0, "FLOOR", false, false);
       }},
      {"ReduceMaxVConfig",
       [&](Tensor &out, const std::vector<long> &axes) { return m30::ReduceMaxVConfig(out, Tensor(), fin, axes, 0); }},
      {"ReduceMaxVNoPsumConfig",
       [&](Tensor &out, const std::vector<long> &axes) { return m30::ReduceMaxVNoPsumConfig(out, fin, axes, 0); }},
  };
  // The list is walked from the front and the first bad axis is named: {0, 0, 5} stops at the
  // repeated 0 before it reaches 5, while {5, 1, 1} stops at 5. In {2, -1} it is the second
  // mention of axis 2 that is named, as -1.
  const std::vector<std::pair<std::vector<long>, const char *>> axisRefusals = {
      {{1, 1}, "repeated reduce axis 1"},
      {{2, -1}, "repeated reduce axis -1"},
      {{0, 0, 5}, "repeated reduce axis 0"},
      {{5, 1, 1}, "invalid reduce axis 5, finRank 3"},
  };
  for (const auto &[name, config] : configs)
    for (const auto &[axes, message] : axisRefusals) {
      Tensor out;
      const LogicalResult result = config(out, axes);
      EXPECT_FALSE(result.succeeded) << name << " " << message;
      EXPECT_EQ(result.message, message) << name;
      // The output shape {2, 1, 1} does not suit these axes, which does not matter because the
      // kernel checks the axes before the shapes.
      EXPECT_EQ(max({2, 1, 1}, fin, axes).message, message) << "the kernel";
    }
  // The config takes the unknown round name "x". Reducing the last and the first axis of {2, 3, 4}
  // gives {1, 3, 1}, and with no type preset the output takes fin's si8.
  ASSERT_TRUE(m30::ReduceSumNoPsumConfig(configured, fin, {-1, 0}, 0, false, 0, 0, "x", false, false).succeeded);
  EXPECT_EQ(std::vector<long>(configured.getShape().begin(), configured.getShape().end()), (std::vector<long>{1, 3, 1}));
  EXPECT_EQ(configured.type, ElementType::si8);
}

// The configs refuse the element types their unit takes no loop for, on
// the output they would size (or the one the host preset), with the
// kernel's message, the output as given; the kernel refuses that output.
TEST(M30ReduceEntries, ConfigsRefuseTheTypesTheirUnitCannotTake) {
  // sumNoPsum and meanNoPsum share a config and a kernel and differ only in the mean flag. The
  // enum is unscoped so that its value converts to a number for the label.
  enum Entry { sumNoPsum, meanNoPsum, maxNoPsum, sumWithPsum, maxWithPsum };
  struct TypeCase {
    Entry entry;
    // The preset is the type the output has before the config runs; none leaves the choice to the
    // config. A psum of none means the call gets an empty Tensor.
    ElementType fin, preset, psum;
    const char *message;
  };
  constexpr ElementType none = ElementType::invalid;
  // An empty message means the types are taken. Otherwise the message names the type that does not
  // fit, which need not be fin's: si8 into a preset f32 names f32, and f16 beside an si32 psum
  // names si32. The two reductions differ here, as an f32 psum beside si8 is refused by the sum
  // and taken by the max.
  const TypeCase cases[] = {
      {sumNoPsum, ElementType::si8, none, none, ""},
      {sumNoPsum, ElementType::si16, ElementType::si32, none, ""},
      {sumNoPsum, ElementType::f16, ElementType::f32, none, ""},
      {sumNoPsum, ElementType::f32, none, none, "unknown element type: f32"},
      {sumNoPsum, ElementType::f64, none, none, "unknown element type: f64"},
      {sumNoPsum, ElementType::cf8, none, none, "unknown element type: cf8"},
      {sumNoPsum, ElementType::si32, none, none, "unknown element type: si32"},
      {sumNoPsum, ElementType::ui8, none, none, "unknown element type: ui8"},
      {sumNoPsum, ElementType::si8, ElementType::f32, none, "unknown element type: f32"},
      // A mean sums into si32 words first, whatever fout's type.
      {meanNoPsum, ElementType::si16, none, none, ""},
      {meanNoPsum, ElementType::si32, none, none, "unknown element type: si32"},
      {maxNoPsum, ElementType::si8, none, none, ""},
      {maxNoPsum, ElementType::f16, ElementType::si32, none, ""},
      {maxNoPsum, ElementType::f32, none, none, "unknown element type: f32"},
      {maxNoPsum, ElementType::si8, ElementType::f64, none, "unknown element type: f64"},
      {maxNoPsum, ElementType::vf32, none, none, "unknown element type: vf32"},
      {sumWithPsum, ElementType::si8, none, ElementType::si32, ""},
      {sumWithPsum, ElementType::si8, none, ElementType::f32, "unknown element type: f32"},
      {sumWithPsum, ElementType::f16, none, ElementType::si32, "unknown element type: si32"},
      {maxWithPsum, ElementType::si8, none, ElementType::f32, ""},
      {maxWithPsum, ElementType::si8, none, ElementType::cf8, "unknown element type: cf8"},
  };
  for (const TypeCase &c : cases) {
    const Tensor fin = vaetest::sentinel({2, 3, 4}, c.fin);
    const Tensor psum = c.psum == none ? Tensor() : vaetest::sentinel({2, 3, 1}, c.psum);
    const bool mean = c.entry == meanNoPsum;
    const auto config = [&](Tensor &out) {
      switch (c.entry) {
      case sumNoPsum:
      case meanNoPsum:
        return m30::ReduceSumNoPsumConfig(out, fin, {-1}, 0, mean, 1, 0, "FLOOR", false, false);
      case maxNoPsum:
        return m30::ReduceMaxVNoPsumConfig(out, fin, {-1}, 0);
      case sumWithPsum:
        return m30::ReduceSumConfig(out, psum, fin, {-1}, 0, false, 0, 0, "FLOOR", false, false);
      // Leaves the switch for the return below it, so every path through the lambda returns a
      // value.
      case maxWithPsum:
        break;
      }
      return m30::ReduceMaxVConfig(out, psum, fin, {-1}, 0);
    };
    const std::string label = std::string(kxtl::getElementTypeName(c.fin)) + " " + std::to_string(c.entry);
    Tensor configured;
    configured.type = c.preset;
    const LogicalResult result = config(configured);
    EXPECT_EQ(result.message, c.message) << label;
    EXPECT_EQ(result.succeeded, *c.message == '\0') << label;
    // A refused config must leave the output as it was, and a default Tensor has rank 0. An
    // accepted one gets fin's rank, since reduced axes stay as extents of 1.
    EXPECT_EQ(configured.rank, result.succeeded ? 3 : 0) << label;
    // The kernel on the output a host sizes itself.
    Tensor fout = vaetest::sentinel({2, 3, 1}, c.preset == none ? c.fin : c.preset);
    // The kernels that take a psum also serve the cases without one, the empty Tensor standing for
    // no psum.
    const LogicalResult ran = c.entry == maxNoPsum || c.entry == maxWithPsum
                                  ? m30::ReduceMaxV(fout, psum, fin, {-1}, 0)
                                  : m30::ReduceSum(fout, psum, fin, {-1}, 0, mean, 1, 0, "FLOOR", false, false);
    EXPECT_EQ(ran.message, c.message) << label << " (the kernel)";
  }
}

// The configs refuse every psum and scalar their kernel refuses beside the
// output they size, with the kernel's message, and take the rest: a psum
// without elements is permuted and merged as fout is, so that a reduction
// with no position computes (numpy's empty result) and one with positions
// is refused for the psum it has. An extent not known yet is judged at
// what it may become; the kernel then runs on the extent it took.
TEST(M30ReduceEntries, ConfigsRefuseWhatTheirKernelRefusesBesideThePsum) {
  enum Entry { sum, mean, max };
  // configFin is the shape the config sees, where -2 stands for an extent not known yet, and fin
  // is the shape the kernel then runs on. The two are the same wherever the extents are known.
  struct PsumCase {
    const char *label;
    Entry entry;
    std::vector<long> psum, configFin, fin, axes;
    ElementType preset;
    long meanShift;
    const char *message;
  };
  constexpr ElementType unset = ElementType::invalid;
  const std::vector<long> rankless;
  const char *const psumEmpty = "last dimension of psum must not be empty";
  const char *const nhw = "n,h,w of fin and fout must be identical";
  const char *const ranks = "fout, fin and psum should have same rank.";
  const char *const postShift = "invalid postRShift. Should be in 0-31";
  const char *const intoF32 = "unknown element type: f32";
  const char *const computes = "";
  // What counts is whether a position is left that needs a psum value. {1, 2, 0} over axes 0 and 1
  // leaves none, so the empty psum is taken. Fin {1, 2, 3} leaves three, so a psum of {1, 0, 3} is
  // refused, and {0, 4} over both axes still leaves one. Beside a batch of -2, a psum batch of 1
  // is taken and one of 5 is refused.
  const PsumCase cases[] = {
      {"max over an empty psum and fin", max, {0, 4}, {0, 4}, {0, 4}, {0, 1}, unset, 0, psumEmpty},
      {"max over an empty psum", max, {0, 4}, {2, 4}, {2, 4}, {0, 1}, unset, 0, psumEmpty},
      {"max over a psum of rank 0", max, rankless, {2, 4}, {2, 4}, {0, 1}, unset, 0, "shape mismatch"},
      {"sum with no position", sum, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {0, 1}, unset, 0, computes},
      {"sum over a psum empty on a kept axis", sum, {1, 2, 0}, {1, 2, 1}, {1, 2, 1}, {0, 1}, unset, 0, nhw},
      {"sum over a psum wider on a kept axis", sum, {1, 2, 4}, {1, 2, 3}, {1, 2, 3}, {0, 1}, unset, 0, nhw},
      {"sum over a psum of another rank", sum, {1, 2}, {1, 2, 3}, {1, 2, 3}, {0, 1}, unset, 0, ranks},
      {"sum over a psum empty on a reduced axis", sum, {1, 0, 3}, {1, 2, 3}, {1, 2, 3}, {0, 1}, unset, 0, psumEmpty},
      {"mean shifted past 31", mean, {1, 1, 3}, {1, 2, 3}, {1, 2, 3}, {0, 1}, unset, 32, postShift},
      {"mean into f32", mean, {1, 1, 3}, {1, 2, 3}, {1, 2, 3}, {0, 1}, ElementType::f32, 0, intoF32},
      {"sum, batch not known yet, psum's", sum, {1, 3, 1}, {-2, 3, 4}, {1, 3, 4}, {2}, unset, 0, computes},
      {"sum, batch not known yet, past psum's", sum, {5, 3, 1}, {-2, 3, 4}, {2, 3, 4}, {2}, unset, 0, nhw},
      {"max, batch not known yet", max, {1, 1}, {-2, 4}, {2, 4}, {0, 1}, unset, 0, computes},
  };
  // Counts up from first, one value per element: {1, 2, 3} from 1 gives 1 to 6. An extent of 0
  // gives an empty list, and an empty shape gives one value, because the product over no extents
  // is 1.
  const auto valuesOf = [](const std::vector<long> &shape, std::uint32_t first) {
    long count = 1;
    for (long extent : shape)
      count *= extent;
    std::vector<std::uint32_t> values;
    for (long i = 0; i < count; ++i)
      values.push_back(first + static_cast<std::uint32_t>(i));
    return values;
  };
  for (const PsumCase &c : cases) {
    // This fin has a shape, strides and a type but null storage, so the config has to decide
    // without reading an element of it.
    const Tensor configFin(c.configFin, kxtl::getStrides(c.configFin, 1), ElementType::si8, 0, nullptr);
    // Psum words of 10, 11, ...; for the max, the lowest si8 value at arg 0.
    const std::vector<std::uint32_t> words =
        c.entry == max ? std::vector<std::uint32_t>(valuesOf(c.psum, 0).size(), 0xFF800000u) : valuesOf(c.psum, 10);
    const Tensor psum = fromBits(c.psum, ElementType::si32, words);
    const Tensor fin = fromBits(c.fin, ElementType::si8, valuesOf(c.fin, 1));
    const auto config = [&](Tensor &out) {
      if (c.entry == max)
        return m30::ReduceMaxVConfig(out, psum, configFin, c.axes, 0);
      return m30::ReduceSumConfig(out, psum, configFin, c.axes, 0, c.entry == mean, 1, c.meanShift, "FLOOR", true,
                                  false);
    };
    Tensor configured;
    configured.type = c.preset;
    const LogicalResult result = config(configured);
    EXPECT_EQ(result.message, c.message) << c.label;
    EXPECT_EQ(result.succeeded, *c.message == '\0') << c.label;
    // An unknown extent passes through to the output: {-2, 3, 4} over axis 2 is sized {-2, 3, 1}.
    // If its axis is reduced it becomes 1 like the others, so {-2, 4} over both axes gives {1, 1}.
    if (result.succeeded)
      EXPECT_EQ(std::vector<long>(configured.getShape().begin(), configured.getShape().end()),
                keptShape(c.configFin, c.axes))
          << c.label;
    else
      EXPECT_EQ(configured.rank, 0) << c.label << ": the output as given";
    // The kernel on the output a host sizes itself.
    const ElementType outType = c.preset != unset ? c.preset : c.entry == max ? ElementType::si8 : ElementType::si32;
    // The kernel's output takes its shape from the real fin, not from the one the config saw. Its
    // message must equal the config's, so that an output accepted at sizing time is not refused
    // when the kernel runs.
    Tensor fout = vaetest::sentinel(keptShape(c.fin, c.axes), outType);
    const LogicalResult ran = c.entry == max ? m30::ReduceMaxV(fout, psum, fin, c.axes, 0)
                                             : m30::ReduceSum(fout, psum, fin, c.axes, 0, c.entry == mean, 1,
                                                              c.meanShift, "FLOOR", true, false);
    EXPECT_EQ(ran.message, c.message) << c.label << " (the kernel)";
  }
}

// What the kernels compute where the configs took a psum beside an extent
// not known yet, against numpy: np.sum(fin, axis=2, keepdims=True) + psum of
// fin 1 .. 12 as [1, 3, 4] and psum (10, 20, 30); np.max over both axes of
// fin [[3, -7, 5, 1], [-2, -9, 0, -1]] beside a psum at the lowest value.
TEST(M30ReduceEntries, APsumBesideAnExtentNotKnownYetGivesNumpysResult) {
  const Tensor sumFin = fromBits({1, 3, 4}, ElementType::si8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const Tensor sumPsum = fromBits({1, 3, 1}, ElementType::si32, {10, 20, 30});
  // The same fin as a host may know it beforehand: the batch still open, and no data.
  const Tensor dynamicSumFin({-2, 3, 4}, kxtl::getStrides({-2, 3, 4}, 1), ElementType::si8, 0, nullptr);
  Tensor configured;
  configured.type = ElementType::si32;
  ASSERT_TRUE(
      m30::ReduceSumConfig(configured, sumPsum, dynamicSumFin, {2}, 0, false, 1, 0, "FLOOR", true, false).succeeded);
  Tensor sumOut = vaetest::sentinel({1, 3, 1}, ElementType::si32);
  ASSERT_TRUE(m30::ReduceSum(sumOut, sumPsum, sumFin, {2}, 0, false, 1, 0, "FLOOR", true, false).succeeded);
  // The rows sum to 10, 26 and 42, and the psum adds 10, 20 and 30.
  EXPECT_EQ(bitsOf(sumOut), (std::vector<std::uint32_t>{20, 46, 72}));

  // 0xF9 is -7, 0xFE is -2, 0xF7 is -9 and 0xFF is -1 in si8.
  const Tensor maxFin = fromBits({2, 4}, ElementType::si8, {3, 0xF9, 5, 1, 0xFE, 0xF7, 0, 0xFF});
  // The upper half 0xFF80 is -128, the lowest si8 value, and the lower half is index 0, so the
  // psum cannot beat a larger element of fin.
  const Tensor maxPsum = fromBits({1, 1}, ElementType::si32, {0xFF800000u});
  const Tensor dynamicMaxFin({-2, 4}, kxtl::getStrides({-2, 4}, 1), ElementType::si8, 0, nullptr);
  Tensor maxConfigured;
  ASSERT_TRUE(m30::ReduceMaxVConfig(maxConfigured, maxPsum, dynamicMaxFin, {0, 1}, 0).succeeded);
  Tensor maxOut = vaetest::sentinel({1, 1}, ElementType::si8);
  ASSERT_TRUE(m30::ReduceMaxV(maxOut, maxPsum, maxFin, {0, 1}, 0).succeeded);
  EXPECT_EQ(bitsOf(maxOut), (std::vector<std::uint32_t>{5}));
}

TEST(M30ReduceEntries, FourNamesRunByName) {
  using host::HostArray;
  HostArray fin = HostArray::of<std::int8_t>(ElementType::si8, {2, 3}, {1, 2, 3, -4, 5, 6});
  HostArray psum = HostArray::of<std::int32_t>(ElementType::si32, {2, 1}, {100, 200});
  const std::vector<long> axes = {1};
  const auto axesValue = host::array(ude::TypeTag::Int64Array, axes);
  // The output type is asked for as si32 because 207 would not fit fin's si8. The rows sum to 6
  // and 7, and the psum adds 100 and 200.
  HostArray sum = host::runRegistered("m30::ReduceSum",
                                      {psum.value(), fin.value(), axesValue, host::int64(0), host::boolean(false),
                                       host::int64(0), host::int64(0), host::str("FLOOR"), host::boolean(false),
                                       host::boolean(false)},
                                      ElementType::si32);
  EXPECT_EQ(sum.elements<std::int32_t>(), (std::vector<std::int32_t>{106, 207}));
  // No output type is given, so the result has fin's si8. The sums 6 and 7 shifted right by 1 are
  // 3 and 3.5, and ROUND takes the second up to 4.
  HostArray noPsum = host::runRegistered("m30::ReduceSumNoPsum",
                                         {fin.value(), axesValue, host::int64(1), host::boolean(false), host::int64(0),
                                          host::int64(0), host::str("ROUND"), host::boolean(true),
                                          host::boolean(false)});
  EXPECT_EQ(noPsum.elements<std::int8_t>(), (std::vector<std::int8_t>{3, 4}));
  // The max reads the same psum words differently: the upper halves of 100 and 200 are 0, so the
  // value to beat is 0 and the row maxima 3 and 6 win.
  HostArray maxV = host::runRegistered("m30::ReduceMaxV", {psum.value(), fin.value(), axesValue, host::int64(0)});
  EXPECT_EQ(maxV.elements<std::int8_t>(), (std::vector<std::int8_t>{3, 6}));
  HostArray maxNoPsum = host::runRegistered("m30::ReduceMaxVNoPsum", {fin.value(), axesValue, host::int64(0)});
  EXPECT_EQ(maxNoPsum.elements<std::int8_t>(), (std::vector<std::int8_t>{3, 6}));
}

} // namespace reduce_entries_test
