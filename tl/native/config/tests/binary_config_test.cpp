// Output descriptors of the binary elementwise configs: broadcast shapes,
// inferred element types and failure messages, as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/binary_config.h"
#include "kxtl/native/config/elementwise_config.h"

#include "common/tests/descriptor.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::descriptor;

// An output whose every field is set, so that writes outside rank, shape and
// type show.
Tensor presetOutput(ElementType type = ET::invalid) {
  Tensor fout;
  fout.rank = 7;
  for (int i = 0; i < Tensor::maxRank; ++i) {
    fout.shape[i] = 90 + i;
    fout.strides[i] = 40 + i;
  }
  fout.offset = 12;
  fout.type = type;
  return fout;
}

using Config = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>;

struct ShapeCase {
  std::vector<std::vector<long>> operands;
  std::vector<long> expected; // empty with a message: the failure
  std::string message;
};

TEST(GetBroadcastShape, ShapesAndFailures) {
  const std::vector<ShapeCase> cases = {
      {{{2, 3}, {3}}, {2, 3}, ""},
      {{{4, 1, 3}, {5, 1}}, {4, 5, 3}, ""},
      {{{2, 3}, {2, 4}}, {}, "axis 1 size not match for all fins"},
      {{{}, {}}, {}, ""},
      {{{-8, 3}, {1, 3}}, {-8, 3}, ""},
      // Two extents not known yet: one not known yet, of the larger bound.
      {{{-8, 3}, {-8, 3}}, {-8, 3}, ""},
      {{{-2}, {-3}}, {-3}, ""},
      {{{-3}, {-2}}, {-3}, ""},
      {{{-2, 1}, {1, 3}, {-4, 3}}, {-4, 3}, ""},
      // A bound of 1 may turn out 0 as well as 1, so beside a static 1 (or a
      // missing axis) the extent stays not known yet, in either order.
      {{{-1}, {-1}, {1}}, {-1}, ""},
      {{{-1, 3}, {1, 3}}, {-1, 3}, ""},
      {{{1, 3}, {-1, 3}}, {-1, 3}, ""},
      {{{-1, 0}, {}}, {-1, 0}, ""},
      // One not known yet beside a static extent its bound holds turns out 1
      // or that extent: the result is that extent, for any operand order.
      {{{-8, 3}, {8, 3}}, {8, 3}, ""},
      {{{8, 3}, {-8, 3}}, {8, 3}, ""},
      {{{2, -3}, {2, 3}}, {2, 3}, ""},
      {{{2, -5, 4}, {-2, 1, 4}}, {2, -5, 4}, ""},
      {{{-3}, {2}}, {2}, ""},
      {{{-8}, {8}, {-8}}, {8}, ""},
      {{{0}, {-2}}, {0}, ""},
      {{{-1}, {0}}, {0}, ""},
      // A bound that cannot hold the static extent leaves only 1, which a
      // host would have stated.
      {{{-2, 3}, {8, 3}}, {}, "axis 0 size not match for all fins"},
      {{{8}, {-2}}, {}, "axis 0 size not match for all fins"},
      {{{-1}, {3}}, {}, "axis 0 size not match for all fins"},
      // Whatever the order, beside another not known yet of a larger bound.
      {{{-8}, {-4}, {5}}, {}, "axis 0 size not match for all fins"},
      {{{LONG_MIN}, {8}}, {8}, ""},
      {{{1}, {-1}}, {-1}, ""},
      {{{-1}, {1}}, {-1}, ""},
      {{{-3}, {}}, {-3}, ""},
      {{{-1}, {}}, {-1}, ""},
      // An empty axis beside 1 stays empty, beside itself too, as numpy has it.
      {{{0}, {1}}, {0}, ""},
      {{{1}, {0}}, {0}, ""},
      {{{0}, {0}}, {0}, ""},
      {{{0}, {}}, {0}, ""},
      {{{2, 0, 3}, {1, 3}}, {2, 0, 3}, ""},
      {{{0, 1}, {1, 3}, {3}}, {0, 3}, ""},
      {{{0}, {2}}, {}, "axis 0 size not match for all fins"},
      {{{2, 0}, {2, 3}}, {}, "axis 1 size not match for all fins"},
      {{{2, 3, 4}, {2, 5, 4}, {4}}, {}, "axis 1 size not match for all fins"},
      {{{2, 1}, {1, 3}, {3}}, {2, 3}, ""},
      {{{5, 6}}, {5, 6}, ""},
  };
  for (const ShapeCase &c : cases) {
    std::vector<Tensor> fins;
    for (const auto &shape : c.operands)
      fins.push_back(descriptor(shape, ET::f32));
    Tensor fout = presetOutput();
    const Tensor before = fout;
    const LogicalResult result = getBroadcastShape(fout, fins, ET::si16);
    SCOPED_TRACE(testing::PrintToString(c.operands));
    if (!c.message.empty()) {
      EXPECT_FALSE(result.succeeded);
      EXPECT_EQ(result.message, c.message);
      EXPECT_EQ(fout.rank, before.rank);
      EXPECT_EQ(fout.type, before.type);
      continue;
    }
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(fout.getShape().vec(), c.expected);
    EXPECT_EQ(fout.type, ET::si16);
    // Shape entries past the rank, strides and offset stay as given.
    for (std::int64_t i = fout.rank; i < Tensor::maxRank; ++i)
      EXPECT_EQ(fout.shape[i], before.shape[i]);
    for (int i = 0; i < Tensor::maxRank; ++i)
      EXPECT_EQ(fout.strides[i], before.strides[i]);
    EXPECT_EQ(fout.offset, 12);
  }
}

// Operands in every order get one answer: each one's extent meets the
// result, whichever operand it is merged with first.
TEST(GetBroadcastShape, EveryOrderOfTheOperandsGivesOneAnswer) {
  const std::vector<std::vector<std::vector<long>>> operandSets = {
      {{-4}, {6}, {-8}},
      {{-2, 3}, {5, -3}, {-6, 3}},
      {{-8}, {8}, {-9}},
      {{-3, 1}, {1, 3}, {-4, -3}},
      {{0}, {-2}, {-5}},
      // A bound of 1, which may turn out 0, beside a static 1 or a missing axis.
      {{-1, 3}, {1, 3}},
      {{-1, 0}, {}},
      {{-1, 3}, {1, 3}, {3}}};
  for (std::vector<std::vector<long>> operands : operandSets) {
    std::sort(operands.begin(), operands.end());
    SCOPED_TRACE(testing::PrintToString(operands));
    std::optional<std::vector<long>> first;
    bool firstSucceeded = false;
    do {
      std::vector<Tensor> fins;
      for (const auto &shape : operands)
        fins.push_back(descriptor(shape, ET::f32));
      Tensor fout = presetOutput();
      const LogicalResult result = getBroadcastShape(fout, fins, ET::f32);
      const std::vector<long> shape = result.succeeded ? fout.getShape().vec() : std::vector<long>{};
      if (!first) {
        first = shape;
        firstSucceeded = result.succeeded;
      }
      EXPECT_EQ(result.succeeded, firstSucceeded) << testing::PrintToString(operands) << ": " << result.message;
      // Two extents not known yet may give either one; a known one is the same.
      if (result.succeeded && firstSucceeded) {
        for (std::size_t axis = 0; axis < shape.size(); ++axis) {
          if (shape[axis] >= 0 || (*first)[axis] >= 0) {
            EXPECT_EQ(shape[axis], (*first)[axis]) << testing::PrintToString(operands);
          }
        }
      }
    } while (std::next_permutation(operands.begin(), operands.end()));
  }
}

TEST(GetBroadcastShape, InvalidOperandsAndDescriptorsFailCleanly) {
  Tensor fout = presetOutput();
  EXPECT_EQ(getBroadcastShape(fout, {descriptor({2}, ET::f32), descriptor({2}, ET::invalid)}, ET::f32).message,
            "lhs and rhs must both valid");
  EXPECT_EQ(getBroadcastShape(fout, {Tensor()}, ET::f32).message, "lhs and rhs must both valid");
  EXPECT_FALSE(getBroadcastShape(fout, {}, ET::f32).succeeded);
  Tensor tooDeep = descriptor({2}, ET::f32);
  tooDeep.rank = 12;
  EXPECT_EQ(getBroadcastShape(fout, {tooDeep, descriptor({2}, ET::f32)}, ET::f32).message, "invalid rank 12");
  EXPECT_EQ(fout.rank, 7);
  // The type is stored even when it is invalid.
  ASSERT_TRUE(getBroadcastShape(fout, {descriptor({3}, ET::f32)}, ET::invalid).succeeded);
  EXPECT_EQ(fout.type, ET::invalid);
}

struct TypeCase {
  const char *name;
  Config config;
  Tensor lhs;
  Tensor rhs;
  ElementType preset;
  ElementType expected;
  // The kernel's refusal of the output so typed, when it has one: the
  // arithmetic, bitwise and comparison kernels take one element type.
  std::string refusal = "";
};

TEST(BinaryConfigs, InferredAndPresetElementTypes) {
  const Tensor si8x4 = descriptor({4}, ET::si8);
  const std::vector<TypeCase> cases = {
      {"Add", AddConfig, descriptor({2, 3}, ET::si8), descriptor({3}, ET::si32), ET::invalid, ET::si32, "Add config error: type mismatch"},
      {"Add preset", AddConfig, descriptor({2, 3}, ET::si8), descriptor({3}, ET::si32), ET::f16, ET::f16, "Add config error: type mismatch"},
      {"Add opaque", AddConfig, descriptor({4}, ET::opaque8), descriptor({4}, ET::f32), ET::invalid, ET::invalid, "Add config error: type mismatch"},
      {"Sub scalar", SubConfig, descriptor({4}, ET::si8), descriptor({}, ET::si32), ET::invalid, ET::si8, "Sub config error: type mismatch"},
      {"Mul", MulConfig, descriptor({4}, ET::ui8), descriptor({4}, ET::si8), ET::invalid, ET::si16, "Mul config error: type mismatch"},
      {"Rem", RemConfig, descriptor({4}, ET::si16), descriptor({4}, ET::f32), ET::invalid, ET::f32, "Rem config error: type mismatch"},
      {"Mod", ModConfig, descriptor({4}, ET::bool8), descriptor({4}, ET::bool8), ET::invalid, ET::bool8, "Mod config error: unknown element type: bool8"},
      // Div serves its operands' own type only: integers stay integers.
      {"Div si32", DivConfig, descriptor({4}, ET::si32), descriptor({4}, ET::si32), ET::invalid, ET::si32},
      {"Div f16 scalar", DivConfig, descriptor({4}, ET::f16), descriptor({}, ET::si32), ET::invalid, ET::f16, "Div config error: type mismatch"},
      {"Div f64", DivConfig, si8x4, descriptor({4}, ET::f64), ET::invalid, ET::f64, "Div config error: type mismatch"},
      {"Div si8", DivConfig, si8x4, si8x4, ET::invalid, ET::si8},
      {"Pow f16", PowConfig, descriptor({4}, ET::si32), descriptor({4}, ET::f16), ET::invalid, ET::f16, "Pow config error: type mismatch"},
      {"Pow wider", PowConfig, si8x4, descriptor({4}, ET::si32), ET::invalid, ET::si32, "Pow config error: type mismatch"},
      {"Pow equal width", PowConfig, descriptor({4}, ET::ui8), si8x4, ET::invalid, ET::ui8, "Pow config error: type mismatch"},
      {"Pow bool8", PowConfig, descriptor({4}, ET::bool8), si8x4, ET::invalid, ET::bool8, "Pow config error: type mismatch"},
      {"Max", MaxConfig, descriptor({4}, ET::f32), descriptor({4}, ET::f16), ET::invalid, ET::f32, "Max config error: type mismatch"},
      {"Min", MinConfig, descriptor({4}, ET::si16), descriptor({4}, ET::si64), ET::invalid, ET::si64, "Min config error: type mismatch"},
      {"BitwiseAnd", BitwiseAndConfig, descriptor({4}, ET::si16), descriptor({4}, ET::si32), ET::invalid, ET::si32, "BitwiseAnd config error: type mismatch"},
      {"BitwiseOr", BitwiseOrConfig, si8x4, si8x4, ET::invalid, ET::si8},
      {"BitwiseXor", BitwiseXorConfig, descriptor({4}, ET::si64), si8x4, ET::invalid, ET::si64, "BitwiseXor config error: type mismatch"},
      {"PRelu", PReluConfig, descriptor({4}, ET::f16), descriptor({4}, ET::f32), ET::invalid, ET::f32,
       "PRelu config error: type mismatch"},
      {"PRelu f16", PReluConfig, descriptor({4}, ET::f16), descriptor({4}, ET::f16), ET::invalid, ET::f16},
      {"PRelu slope", PReluConfig, descriptor({4}, ET::f32), descriptor({4}, ET::f16), ET::f32, ET::f32,
       "PRelu config error: slope type mismatch, fin: f32, slope: f16"},
      {"BitShift", BitShiftConfig, descriptor({4}, ET::si16), descriptor({4}, ET::si64), ET::invalid, ET::si16},
      {"ArithShift", ArithShiftConfig, si8x4, descriptor({4}, ET::si32), ET::invalid, ET::si8},
      {"ArithShift preset", ArithShiftConfig, si8x4, descriptor({4}, ET::si32), ET::si64, ET::si64},
      {"Greater", GreaterConfig, descriptor({4}, ET::si32), descriptor({4}, ET::f32), ET::invalid, ET::bool8, "Greater config error: input type miss"},
      {"Greater preset", GreaterConfig, descriptor({4}, ET::si32), descriptor({4}, ET::f32), ET::si8, ET::si8, "Greater config error: input type miss"},
      {"Less", LessConfig, si8x4, si8x4, ET::invalid, ET::bool8},
      {"Equal", EqualConfig, si8x4, si8x4, ET::invalid, ET::bool8},
      {"GreaterEqual", GreaterEqualConfig, si8x4, si8x4, ET::invalid, ET::bool8},
      {"LessEqual", LessEqualConfig, si8x4, si8x4, ET::invalid, ET::bool8},
      {"NotEqual", NotEqualConfig, si8x4, si8x4, ET::invalid, ET::bool8},
      {"LogicalAnd", LogicalAndConfig, si8x4, si8x4, ET::invalid, ET::bool8},
      {"LogicalOr", LogicalOrConfig, si8x4, si8x4, ET::invalid, ET::bool8},
      {"LogicalXor", LogicalXorConfig, si8x4, si8x4, ET::invalid, ET::bool8},
  };
  for (const TypeCase &c : cases) {
    Tensor fout = presetOutput(c.preset);
    const LogicalResult result = c.config(fout, c.lhs, c.rhs);
    EXPECT_EQ(result.succeeded, c.refusal.empty()) << c.name << ": " << result.message;
    EXPECT_EQ(result.message, c.refusal) << c.name;
    EXPECT_EQ(fout.type, c.refusal.empty() ? c.expected : c.preset) << c.name << ": " << getElementTypeName(fout.type);
  }
}

TEST(BinaryConfigs, WhereBroadcastsThreeAndTypesTwo) {
  Tensor fout = presetOutput();
  ASSERT_TRUE(
      WhereConfig(fout, descriptor({2, 1}, ET::bool8), descriptor({1, 3}, ET::f32), descriptor({3}, ET::f32)).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, 3}));
  EXPECT_EQ(fout.type, ET::f32);
  EXPECT_EQ(WhereConfig(fout, descriptor({2, 1}, ET::invalid), descriptor({3}, ET::f32), descriptor({3}, ET::f32))
                .message,
            "Where config error: lhs and rhs must both valid");
  EXPECT_EQ(WhereConfig(fout, descriptor({2}, ET::bool8), descriptor({3}, ET::f32), descriptor({3}, ET::f32)).message,
            "Where config error: axis 0 size not match for all fins");
}

struct MessageCase {
  Config config;
  Tensor lhs;
  Tensor rhs;
  std::string message;
};

TEST(BinaryConfigs, FailuresCarryTheirPrefixAndLeaveFoutAlone) {
  const Tensor f32x23 = descriptor({2, 3}, ET::f32);
  const Tensor f32x24 = descriptor({2, 4}, ET::f32);
  const Tensor none = Tensor();
  const std::vector<MessageCase> cases = {
      {AddConfig, f32x23, f32x24, "Add config error: axis 1 size not match for all fins"},
      {AddConfig, f32x23, none, "Add config error: lhs and rhs must both valid"},
      {SubConfig, none, f32x23, "Sub config error: lhs and rhs must both valid"},
      {MulConfig, f32x23, f32x24, "Mul config error: axis 1 size not match for all fins"},
      {RemConfig, f32x23, f32x24, "Rem config error: axis 1 size not match for all fins"},
      {ModConfig, f32x23, f32x24, "Mod config error: axis 1 size not match for all fins"},
      {DivConfig, f32x23, f32x24, "Div config error: axis 1 size not match for all fins"},
      {PowConfig, f32x23, f32x24, "Pow config error: axis 1 size not match for all fins"},
      {MaxConfig, f32x23, f32x24, "Max config error: axis 1 size not match for all fins"},
      {MinConfig, f32x23, f32x24, "Min config error: axis 1 size not match for all fins"},
      {BitwiseAndConfig, f32x23, none, "BitwiseAnd config error: lhs and rhs must both valid"},
      {BitwiseOrConfig, f32x23, none, "BitwiseOr config error: lhs and rhs must both valid"},
      {BitwiseXorConfig, f32x23, none, "BitwiseXor config error: lhs and rhs must both valid"},
      {PReluConfig, none, f32x23, "PRelu config error: lhs and rhs must both valid"},
      {BitShiftConfig, f32x23, f32x24, "BitShift config error: axis 1 size not match for all fins"},
      {ArithShiftConfig, f32x23, f32x24, "ArithShift config error: axis 1 size not match for all fins"},
      {LogicalAndConfig, f32x23, none, "LogicalAnd config error: lhs and rhs must both valid"},
      {LogicalOrConfig, f32x23, none, "LogicalOr config error: lhs and rhs must both valid"},
      {LogicalXorConfig, f32x23, none, "LogicalXor config error: lhs and rhs must both valid"},
      {GreaterConfig, descriptor({2}, ET::f32), descriptor({3}, ET::f32),
       "Greater config error: axis 0 size not match for all fins"},
      {LessConfig, f32x23, f32x24, "Less config error: axis 1 size not match for all fins"},
      {EqualConfig, f32x23, f32x24, "Equal config error: axis 1 size not match for all fins"},
      {GreaterEqualConfig, f32x23, f32x24, "GreaterEqual config error: axis 1 size not match for all fins"},
      {LessEqualConfig, f32x23, f32x24, "LessEqual config error: axis 1 size not match for all fins"},
      {NotEqualConfig, f32x23, f32x24, "NotEqual config error: axis 1 size not match for all fins"},
      // Promotions that have no result are reported, not stopped on.
      {AddConfig, descriptor({4}, ET::ui64), descriptor({4}, ET::si8),
       "Add config error: Promotion for uint64 is not supported"},
      {MulConfig, descriptor({4}, ET::cf8), descriptor({4}, ET::f32),
       "Mul config error: Promotion for Float8 types is not supported"},
      {DivConfig, descriptor({4}, ET::cf8), descriptor({4}, ET::si8),
       "Div config error: Promotion for Float8 types is not supported"},
  };
  for (const MessageCase &c : cases) {
    Tensor fout = presetOutput();
    const LogicalResult result = c.config(fout, c.lhs, c.rhs);
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(fout.rank, 7) << c.message;
    EXPECT_EQ(fout.shape[0], 90) << c.message;
    EXPECT_EQ(fout.type, ET::invalid) << c.message;
  }
}

TEST(BinaryConfigs, PromotionThatAScalarDoesNotReachIsNotStoppedOn) {
  // A uint64 scalar does not raise an integer tensor, so nothing is promoted
  // (nor stopped on); the kernel's type rule then refuses the two types.
  Tensor fout = presetOutput();
  EXPECT_EQ(AddConfig(fout, descriptor({4}, ET::si8), descriptor({}, ET::ui64)).message,
            "Add config error: type mismatch");
  EXPECT_EQ(WhereConfig(fout = presetOutput(), descriptor({4}, ET::bool8), descriptor({4}, ET::ui64),
                        descriptor({4}, ET::f16))
                .message,
            "Where config error: type mismatch, fout: f16, lhs: ui64, rhs: f16");
  EXPECT_EQ(fout.type, ET::invalid);
}

// Each family's kernel checks, made on the output the config sized, in
// the kernel's words.
TEST(BinaryConfigs, RefuseWhatTheirKernelsRefuse) {
  const Tensor f16x4 = descriptor({4}, ET::f16);
  const Tensor f32x4 = descriptor({4}, ET::f32);
  const std::vector<MessageCase> cases = {
      {AddConfig, f16x4, f32x4, "Add config error: type mismatch"},
      {SubConfig, f32x4, f16x4, "Sub config error: type mismatch"},
      {DivConfig, descriptor({4}, ET::bool8), descriptor({4}, ET::bool8), "Div config error: unknown element type: bool8"},
      {PowConfig, descriptor({4}, ET::f64), descriptor({4}, ET::f64), "Pow config error: unknown element type: f64"},
      {BitwiseAndConfig, f32x4, f32x4, "BitwiseAnd config error: unknown element type: f32"},
      {BitShiftConfig, f32x4, descriptor({4}, ET::si8), "BitShift config error: unknown element type: f32"},
      {EqualConfig, descriptor({4}, ET::ui8), descriptor({4}, ET::ui8), "Equal config error: unknown element type: ui8"},
  };
  // An extent not known yet (below 0, which broadcasts beside 1) changes
  // none of the type rules.
  const auto dynamic = [](Tensor tensor) {
    tensor.shape[0] = -tensor.shape[0];
    return tensor;
  };
  for (const MessageCase &c : cases) {
    Tensor fout = presetOutput();
    EXPECT_EQ(c.config(fout, c.lhs, c.rhs).message, c.message);
    EXPECT_EQ(fout.type, ET::invalid) << c.message;
    EXPECT_EQ(c.config(fout, dynamic(c.lhs), descriptor({1}, c.rhs.type)).message, c.message) << "dynamic lhs";
    EXPECT_EQ(fout.type, ET::invalid) << c.message;
  }
  // The same calls succeed where the kernel computes them, the extent not
  // known yet kept.
  Tensor fout = presetOutput();
  EXPECT_TRUE(MulConfig(fout, descriptor({4}, ET::bool8), descriptor({4}, ET::bool8)).succeeded);
  EXPECT_TRUE(PowConfig(fout = presetOutput(), f16x4, f16x4).succeeded);
  ASSERT_TRUE(AddConfig(fout = presetOutput(), descriptor({-4, 3}, ET::f32), descriptor({1, 3}, ET::f32)).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{-4, 3}));
  ASSERT_TRUE(PReluConfig(fout = presetOutput(), descriptor({2, -4}, ET::f16), descriptor({1}, ET::f16)).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, -4}));
  EXPECT_EQ(PReluConfig(fout = presetOutput(), descriptor({2, -4}, ET::f32), descriptor({1}, ET::f16)).message,
            "PRelu config error: slope type mismatch, fin: f32, slope: f16");
  ASSERT_TRUE(WhereConfig(fout = presetOutput(), descriptor({-2, 1}, ET::bool8), descriptor({1, 3}, ET::f32),
                          descriptor({3}, ET::f32))
                  .succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{-2, 3}));
}

// A batch not known yet on both operands (a residual add, a masked select
// over a dynamic batch) is one not known yet of the larger bound; the
// kernel checks the extents once they are known.
TEST(BinaryConfigs, ExtentsNotKnownYetOnBothOperands) {
  struct Case {
    const char *what;
    std::function<LogicalResult(Tensor &)> config;
    std::vector<long> expected;
  };
  const Tensor dynamicBatch = descriptor({-2, 3}, ET::f32);
  const std::vector<Case> cases = {
      {"Add", [&](Tensor &o) { return AddConfig(o, dynamicBatch, dynamicBatch); }, {-2, 3}},
      {"Mul, larger bound second", [&](Tensor &o) { return MulConfig(o, dynamicBatch, descriptor({-5, 3}, ET::f32)); },
       {-5, 3}},
      {"Less", [&](Tensor &o) { return LessConfig(o, descriptor({-4, 1}, ET::f32), descriptor({-2, 3}, ET::f32)); },
       {-4, 3}},
      {"Where", [&](Tensor &o) { return WhereConfig(o, descriptor({-2, 1}, ET::bool8), dynamicBatch, dynamicBatch); },
       {-2, 3}},
  };
  for (const Case &c : cases) {
    Tensor fout = presetOutput();
    const LogicalResult result = c.config(fout);
    ASSERT_TRUE(result.succeeded) << c.what << ": " << result.message;
    EXPECT_EQ(fout.getShape().vec(), c.expected) << c.what;
  }
  // A dynamic extent beside a known one its bound holds turns out 1 or that
  // extent: the known one is the result's; past the bound only 1 would do.
  Tensor fout = presetOutput();
  ASSERT_TRUE(AddConfig(fout, dynamicBatch, descriptor({2, 3}, ET::f32)).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, 3}));
  EXPECT_EQ(AddConfig(fout, dynamicBatch, descriptor({3, 3}, ET::f32)).message,
            "Add config error: axis 0 size not match for all fins");
  // Once known, the kernel takes the extents that broadcast and refuses the
  // others.
  const auto filled = [](std::vector<long> shape) {
    Tensor tensor = allocateContiguousTensor(shape, ET::f32);
    for (float &value : tensor.getMutableData<float>())
      value = 1.5f;
    return tensor;
  };
  Tensor sum = allocateContiguousTensor({2, 3}, ET::f32);
  ASSERT_TRUE(Add(sum, filled({2, 3}), filled({2, 3})).succeeded);
  EXPECT_EQ(sum.getData<float>()[5], 3.0f);
  ASSERT_TRUE(Add(sum, filled({2, 3}), filled({1, 3})).succeeded);
  EXPECT_EQ(Add(sum, filled({2, 3}), filled({3, 3})).message, "rhs shape does not broadcast to fout");
}

} // namespace
} // namespace kxtl::native
