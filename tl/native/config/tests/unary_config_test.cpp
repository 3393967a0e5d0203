// Output descriptors of the unary configs: type rule, softmax dimension,
// casts, and the wrapped failure of each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kxtl/native/reduction_config.h"
#include "kxtl/native/unary_config.h"

#include "common/tests/descriptor.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::descriptor;

// Values no config under test would produce, so a write or its absence shows. A rank still at 5
// means a refusal left fout alone, and a first stride still at 33 means a success changed shape
// and type without touching strides.
Tensor output(ElementType type) {
  Tensor fout;
  fout.rank = 5;
  fout.shape[0] = 77;
  fout.strides[0] = 33;
  fout.type = type;
  return fout;
}

// One config under a common signature, with its attributes bound inside the function. The name
// doubles as the prefix expected in the config's error messages, so it must match the operator's
// name exactly.
struct UnaryCase {
  const char *name;
  std::function<LogicalResult(Tensor &, const Tensor &)> config;
};

// Stringizing and pasting the same token ties the printed name to the config called: Sin gives
// {"Sin", SinConfig}. The trailing comma lets the config list macro expand straight into a braced
// initializer.
#define KXTL_TEST_UNARY_CASE(name) {#name, [](Tensor &o, const Tensor &i) { return name##Config(o, i); }},
// The attributes are pasted after the two tensors and become part of the lambda's body, so each
// record calls its config with fixed values and the loops below need not know how many there are.
#define KXTL_TEST_UNARY_ATTRIBUTE_CASE(name, ...)                                                                     \
  {#name, [](Tensor &o, const Tensor &i) { return name##Config(o, i, __VA_ARGS__); }},

// Every shape-preserving config, with attributes that configuration ignores
// (a lower bound above the upper).
const std::vector<UnaryCase> &shapePreserving() {
  // Built on the first call and kept for the whole run, so the reference handed out stays valid
  // for each test that loops over it.
  static const std::vector<UnaryCase> cases = {
      KXTL_NATIVE_UNARY_CONFIGS(KXTL_TEST_UNARY_CASE) //
      KXTL_TEST_UNARY_ATTRIBUTE_CASE(LeakyReLU, -3.5) //
      KXTL_TEST_UNARY_ATTRIBUTE_CASE(GELUV2, std::string("tanh")) //
      KXTL_TEST_UNARY_ATTRIBUTE_CASE(ClampF, 2.0, -2.0) //
      KXTL_TEST_UNARY_ATTRIBUTE_CASE(Clamp, 5L, -5L) //
      KXTL_TEST_UNARY_ATTRIBUTE_CASE(Softplus, 0.0, 0.0) //
      KXTL_TEST_UNARY_ATTRIBUTE_CASE(NanToNum, 1.0, 2.0, 3.0) //
      KXTL_TEST_UNARY_ATTRIBUTE_CASE(Round, -7L) //
      KXTL_TEST_UNARY_ATTRIBUTE_CASE(Elu, 1.0f) //
      KXTL_TEST_UNARY_ATTRIBUTE_CASE(Hardsigmoid, 0.0f, 0.0f) //
      KXTL_TEST_UNARY_ATTRIBUTE_CASE(Selu, 1.0f, 2.0f) //
      {"Softmax", [](Tensor &o, const Tensor &i) { return SoftmaxConfig(o, i, -1); }},
      {"LogSoftmax", [](Tensor &o, const Tensor &i) { return LogSoftmaxConfig(o, i, 0); }},
  };
  return cases;
}

// Runs each record twice per output type, once over an extent of -3 and once over 3 in the same
// place, and expects the same message from both. A type rule skipped for the unknown extent would
// show as a difference.
TEST(UnaryConfigs, ShapeOfFinAndTypeOfFoutOrFin) {
  const Tensor fin = descriptor({2, -3, 4}, ET::f16);
  for (const UnaryCase &c : shapePreserving()) {
    // Whether the kernel computes the type is judged as over static extents:
    // the extent not known yet hides none of its rules.
    Tensor unset = output(ET::invalid);
    // A second descriptor is needed because a successful config writes the type it resolved.
    // Reusing the first would hand the second call a preset f16 in place of an unset type.
    Tensor unsetOverStatic = output(ET::invalid);
    const LogicalResult result = c.config(unset, fin);
    EXPECT_EQ(result.message, c.config(unsetOverStatic, descriptor({2, 3, 4}, ET::f16)).message) << c.name;
    // Some kernels do not compute f16, and their configs rightly refuse here. For those the equal
    // messages are the whole expectation, since a refusal gives no shape to look at.
    if (!result.succeeded)
      continue;
    // The unknown extent is passed through as the -3 it came in as, neither normalized to -1 nor
    // replaced by a bound.
    EXPECT_EQ(unset.getShape().vec(), (std::vector<long>{2, -3, 4})) << c.name;
    // With no type set by the caller, fin's f16 is taken over.
    EXPECT_EQ(unset.type, ET::f16) << c.name;
    EXPECT_EQ(unset.strides[0], 33) << c.name;
    // The same pair with fout already f32 over an f16 fin. A kernel that needs equal types, such
    // as Sin, refuses this with a type mismatch, so the type is looked at only on success, where
    // the preset must win over fin's type.
    Tensor preset = output(ET::f32);
    Tensor presetOverStatic = output(ET::f32);
    const LogicalResult presetResult = c.config(preset, fin);
    EXPECT_EQ(presetResult.message, c.config(presetOverStatic, descriptor({2, 3, 4}, ET::f16)).message) << c.name;
    if (presetResult.succeeded) {
      EXPECT_EQ(preset.type, ET::f32) << c.name;
    }
  }
}

TEST(UnaryConfigs, InvalidFinFailsWithTheKernelsPrefix) {
  for (const UnaryCase &c : shapePreserving()) {
    Tensor fout = output(ET::f32);
    // Rank 1 keeps the softmax dims -1 and 0 in range, and "tanh" passes GELUV2's own check, so
    // none of the records fails on an attribute before it reaches the rule on fin's type.
    const LogicalResult result = c.config(fout, descriptor({2}, ET::invalid));
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, std::string(c.name) + " config error: lhs and rhs must both valid");
    // The refusal came before anything was written to the caller's output.
    EXPECT_EQ(fout.rank, 5) << c.name;
  }
}

// Over static shapes and extents not known yet alike, each config makes its
// kernel's checks on the output it sized: the element types the kernel
// computes, fout's type as fin's.
TEST(UnaryConfigs, RefuseWhatTheirKernelsRefuse) {
  // One expectation: fin's type, the type fout holds beforehand (invalid for unset), and the exact
  // message. An empty message stands for success, which the loop below uses to choose the expected
  // rank as well.
  struct Case {
    const char *name;
    std::function<LogicalResult(Tensor &, const Tensor &)> config;
    ElementType fin;
    ElementType preset;
    std::string message;
  };
  // Where the preset is invalid, the output takes fin's type, so the refusal is about that one
  // type. Where it is set and differs, as in Sin from f16 into f32, the mismatch is what gets
  // reported.
  const std::vector<Case> cases = {
      {"Sin f16", [](Tensor &o, const Tensor &i) { return SinConfig(o, i); }, ET::f16, ET::invalid, ""},
      {"Sin si8", [](Tensor &o, const Tensor &i) { return SinConfig(o, i); }, ET::si8, ET::invalid,
       "Sin config error: unknown element type: si8"},
      {"Sin cf8", [](Tensor &o, const Tensor &i) { return SinConfig(o, i); }, ET::cf8, ET::invalid,
       "Sin config error: unknown element type: cf8"},
      {"Sin into f32", [](Tensor &o, const Tensor &i) { return SinConfig(o, i); }, ET::f16, ET::f32,
       "Sin config error: type mismatch"},
      {"ReLU si16", [](Tensor &o, const Tensor &i) { return ReLUConfig(o, i); }, ET::si16, ET::invalid, ""},
      {"BitwiseNot f32", [](Tensor &o, const Tensor &i) { return BitwiseNotConfig(o, i); }, ET::f32, ET::invalid,
       "BitwiseNot config error: unknown element type: f32"},
      // Abs copies the unsigned types it has no rows for.
      {"Abs ui16", [](Tensor &o, const Tensor &i) { return AbsConfig(o, i); }, ET::ui16, ET::invalid, ""},
      {"Abs f64", [](Tensor &o, const Tensor &i) { return AbsConfig(o, i); }, ET::f64, ET::invalid, ""},
      {"Clamp ui8", [](Tensor &o, const Tensor &i) { return ClampConfig(o, i, 0, 5); }, ET::ui8, ET::invalid,
       "Clamp config error: unknown element type: ui8"},
      // The softmax kernels compute f32 and f16 into their own type.
      {"Softmax f16", [](Tensor &o, const Tensor &i) { return SoftmaxConfig(o, i, -1); }, ET::f16, ET::invalid, ""},
      {"Softmax cf8", [](Tensor &o, const Tensor &i) { return SoftmaxConfig(o, i, -1); }, ET::cf8, ET::invalid,
       "Softmax config error: unknown element type: cf8"},
      {"Softmax f64", [](Tensor &o, const Tensor &i) { return SoftmaxConfig(o, i, 0); }, ET::f64, ET::invalid,
       "Softmax config error: unknown element type: f64"},
      {"LogSoftmax si8", [](Tensor &o, const Tensor &i) { return LogSoftmaxConfig(o, i, 1); }, ET::si8, ET::invalid,
       "LogSoftmax config error: unknown element type: si8"},
      {"LogSoftmax into f16", [](Tensor &o, const Tensor &i) { return LogSoftmaxConfig(o, i, 1); }, ET::f32, ET::f16,
       "LogSoftmax config error: type mismatch"},
      {"SoftmaxTail f32", [](Tensor &o, const Tensor &i) { return SoftmaxTailConfig(o, i, 0); }, ET::f32, ET::invalid,
       ""},
      {"SoftmaxTail bool8", [](Tensor &o, const Tensor &i) { return SoftmaxTailConfig(o, i, 0); }, ET::bool8,
       ET::invalid, "SoftmaxTail config error: unknown element type: bool8"},
      // GELUV2 computes the two forms its approximate names.
      {"GELUV2 none", [](Tensor &o, const Tensor &i) { return GELUV2Config(o, i, "none"); }, ET::f32, ET::invalid, ""},
      {"GELUV2 no such mode", [](Tensor &o, const Tensor &i) { return GELUV2Config(o, i, "no such mode"); }, ET::f32,
       ET::invalid, "GELUV2 config error: only support none or tanh approximate."},
      {"GELUV2 empty", [](Tensor &o, const Tensor &i) { return GELUV2Config(o, i, ""); }, ET::f16, ET::invalid,
       "GELUV2 config error: only support none or tanh approximate."},
  };
  // Both shapes have rank 2 and differ in the first extent, 2 against -2, so a refusal or an
  // acceptance must not depend on whether the extent is known.
  for (const Case &c : cases)
    for (const std::vector<long> &shape : {std::vector<long>{2, 3}, std::vector<long>{-2, 3}}) {
      // Made afresh for each shape, since a success on the first would leave rank 2 and a resolved
      // type behind for the second.
      Tensor fout = output(c.preset);
      const LogicalResult result = c.config(fout, descriptor(shape, c.fin));
      EXPECT_EQ(result.message, c.message) << c.name << " " << shape[0];
      EXPECT_EQ(result.succeeded, c.message.empty()) << c.name << " " << shape[0];
      // Rank 2 is fin's, copied on success; rank 5 is the marker from output(), still there after
      // a refusal.
      EXPECT_EQ(fout.rank, c.message.empty() ? 2 : 5) << c.name << " " << shape[0];
      if (result.succeeded) {
        // Expects 2 or -2 as given, in place of the marker 77.
        EXPECT_EQ(fout.shape[0], shape[0]) << c.name;
      }
    }
}

// The accepted range is -rank up to rank - 1: for rank 3 that is -3 to 2, so 3 and -4 fail on
// either side. Rank 0 has no valid dim, which is why both 0 and -1 are refused there.
TEST(UnaryConfigs, SoftmaxDimensionInRange) {
  struct Case {
    std::int64_t rank;
    long dim;
    bool valid;
  };
  const std::vector<Case> cases = {{3, -3, true}, {3, 2, true}, {3, 0, true}, {3, 3, false},
                                   {3, -4, false}, {0, 0, false}, {0, -1, false}, {1, -1, true}};
  for (const Case &c : cases) {
    // A vector of rank entries, each 2; for rank 0 it is empty and describes a scalar.
    const Tensor fin = descriptor(std::vector<long>(static_cast<std::size_t>(c.rank), 2), ET::f32);
    Tensor fout = output(ET::invalid);
    const LogicalResult softmax = SoftmaxConfig(fout, fin, c.dim);
    // LogSoftmax gets its own output so that the result of the Softmax call cannot influence it.
    Tensor logFout = output(ET::invalid);
    const LogicalResult logSoftmax = LogSoftmaxConfig(logFout, fin, c.dim);
    EXPECT_EQ(softmax.succeeded, c.valid) << c.rank << " " << c.dim;
    EXPECT_EQ(logSoftmax.succeeded, c.valid) << c.rank << " " << c.dim;
    if (!c.valid) {
      // The two operators word the same fault differently. Softmax names the dim and the rank
      // behind its prefix, while LogSoftmax gives a bare text with no prefix, so the messages
      // cannot be built from one pattern.
      EXPECT_EQ(softmax.message, "Softmax config error: invalid dim " + std::to_string(c.dim) + ", rank " +
                                     std::to_string(c.rank));
      EXPECT_EQ(logSoftmax.message, "invalid rank");
      EXPECT_EQ(fout.rank, 5);
      EXPECT_EQ(logFout.rank, 5);
    }
  }
}

// Unlike the shape-preserving configs, an unset output does not take fin's type: f32 in gives
// bool8 out. A type set beforehand is kept if the kernel can write it.
TEST(UnaryConfigs, LogicalNotIsBool8UnlessPreset) {
  Tensor fout = output(ET::invalid);
  ASSERT_TRUE(LogicalNotConfig(fout, descriptor({4}, ET::f32)).succeeded);
  EXPECT_EQ(fout.type, ET::bool8);
  fout = output(ET::si8);
  ASSERT_TRUE(LogicalNotConfig(fout, descriptor({4}, ET::f32)).succeeded);
  EXPECT_EQ(fout.type, ET::si8);
  // fout still holds the si8 from the call above, so the invalid fin is the one thing wrong here.
  EXPECT_EQ(LogicalNotConfig(fout, descriptor({4}, ET::invalid)).message,
            "LogicalNot config error: lhs and rhs must both valid");
  // The kernel's types: a bool8 or si8 fout, fin of its seven types.
  fout = output(ET::si16);
  EXPECT_EQ(LogicalNotConfig(fout, descriptor({4}, ET::f32)).message, "LogicalNot config error: unknown element type: si16");
  // The refused preset stays in place and is not replaced by the bool8 default.
  EXPECT_EQ(fout.type, ET::si16);
  // With the type unset the output side resolves to bool8, which the kernel accepts, so the two
  // refusals that follow are about fin. They can share one fout because a refusal leaves it unset.
  fout = output(ET::invalid);
  EXPECT_EQ(LogicalNotConfig(fout, descriptor({4}, ET::cf8)).message, "LogicalNot config error: unknown element type: cf8");
  EXPECT_EQ(LogicalNotConfig(fout, descriptor({4}, ET::ui8)).message, "LogicalNot config error: unknown element type: ui8");
  EXPECT_EQ(fout.rank, 5);
}

// The host chooses a cast's target type, so the type is never derived from fin; the shape is, with
// the unknown extent -4 carried over unchanged.
TEST(UnaryConfigs, CastsKeepFoutsTypeAndTakeFinsShape) {
  const Tensor fin = descriptor({2, 3, -4, 5}, ET::f32);
  Tensor fout = output(ET::si8);
  ASSERT_TRUE(CastConfig(fout, fin, true).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, 3, -4, 5}));
  EXPECT_EQ(fout.type, ET::si8);
  // Strides are left to the caller here too; the marker 33 survives.
  EXPECT_EQ(fout.strides[0], 33);
  // f32 in, f32 out, through f16: the one combination that FakeCast accepts, with the f16 as an
  // argument and not as fout's type.
  Tensor fake = output(ET::f32);
  ASSERT_TRUE(FakeCastConfig(fake, fin, ET::f16).succeeded);
  EXPECT_EQ(fake.type, ET::f32);
  EXPECT_EQ(fake.rank, 4);
  // A rank-0 fin is fine, of a type Cast converts.
  ASSERT_TRUE(CastConfig(fout, descriptor({}, ET::f16), false).succeeded);
  // The output held rank 4 from the first cast, so 0 shows that the rank is overwritten even when
  // there are no extents to copy.
  EXPECT_EQ(fout.rank, 0);
  // The kernels' type rules, on the type the host set: Cast converts the
  // types it has rows for (equal types are copied), FakeCast f32 into f32
  // through f16 alone.
  struct Refusal {
    // Label printed when the expectation fails; unlike the names above it plays no part in the
    // message.
    const char *what;
    // Takes the output alone, since each lambda builds its own fin or captures the test's by
    // reference. The captured one outlives the loop that calls them.
    std::function<LogicalResult(Tensor &)> config;
    ET preset;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"cast from invalid", [](Tensor &o) { return CastConfig(o, descriptor({}, ET::invalid), false); }, ET::si8,
       "CastOp config error: unknown element type: invalid"},
      {"cast into cf8", [&](Tensor &o) { return CastConfig(o, fin, false); }, ET::cf8,
       "CastOp config error: unknown element type: cf8"},
      {"cast from opaque8", [](Tensor &o) { return CastConfig(o, descriptor({4}, ET::opaque8), false); }, ET::si8,
       "CastOp config error: unknown element type: opaque8"},
      {"fake cast into f16", [&](Tensor &o) { return FakeCastConfig(o, fin, ET::f16); }, ET::f16,
       "FakeCast config error: input and output type must be float32"},
      {"fake cast through si64", [&](Tensor &o) { return FakeCastConfig(o, fin, ET::si64); }, ET::f32,
       "FakeCast config error: only float16 is supported as dtype"},
  };
  for (const Refusal &r : refusals) {
    Tensor refused = output(r.preset);
    EXPECT_EQ(r.config(refused).message, r.message) << r.what;
    EXPECT_EQ(refused.rank, 5) << r.what;
  }
  // Cast has no rows for opaque8, as the refusal into si8 shows, yet equal types pass because they
  // need no conversion.
  Tensor same = output(ET::opaque8);
  EXPECT_TRUE(CastConfig(same, descriptor({4}, ET::opaque8), false).succeeded);

  // A cast cannot guess its target, so an unset type is an error and not a default. The FakeCast
  // call also passes f32, which is not a supported dtype, and the missing output type is still the
  // fault reported.
  Tensor unset = output(ET::invalid);
  EXPECT_EQ(CastConfig(unset, fin, false).message, "CastOp config error: invalid fout ElementType");
  EXPECT_EQ(FakeCastConfig(unset, fin, ET::f32).message, "FakeCast config error: invalid fout ElementType");
  EXPECT_EQ(unset.rank, 5);
}

} // namespace
} // namespace kxtl::native
