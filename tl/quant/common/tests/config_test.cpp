// The config functions of the quantization kernels and the integer cast.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_run.h"
#include "kernel_support.h"
#include "kxtl/quant/kernels.h"

namespace kxtl::quant {
namespace {

using native::test::makeTensor;
using native::test::readElements;

// fout's element type after the config when it held `before`.
using Config = std::function<LogicalResult(Tensor &, const Tensor &)>;

// Binds the operands that the element type table does not vary: one scale of 1.0 and one zero
// point of 0, which agree in count and suit a per-tensor call, so a refusal comes from the types.
// The lambdas capture by value because they outlive the local vectors. A name that none of the
// tests below match falls through to Scast, so a misspelt row runs that config instead of stopping
// here.
Config withDtype(const std::string &name, std::string dtype) {
  const std::vector<double> scales = {1.0};
  const std::vector<long> zeros = {0};
  // The lambda is mutable so that its captured dtype reaches the config as a non-const string; any
  // change made to it stays inside this Config.
  if (name == "QuantizeV2")
    return [=](Tensor &o, const Tensor &i) mutable { return QuantizeV2Config(o, i, scales, zeros, false, 0, false, dtype); };
  if (name == "DequantizeV2")
    return [=](Tensor &o, const Tensor &i) { return DequantizeV2Config(o, i, scales, zeros, false, 0, dtype); };
  if (name == "FakeQuantV2")
    return [=](Tensor &o, const Tensor &i) {
      return FakeQuantV2Config(o, i, scales, zeros, true, 8, false, 0, false, dtype);
    };
  if (name == "Quantize")
    return [=](Tensor &o, const Tensor &i) { return QuantizeConfig(o, i, scales, zeros, false, 0, false); };
  if (name == "Qcast")
    return [=](Tensor &o, const Tensor &i) { return QcastConfig(o, i, scales, zeros, false, 0, false, false); };
  if (name == "Dequantize")
    return [=](Tensor &o, const Tensor &i) { return DequantizeConfig(o, i, scales, zeros, false, 0); };
  if (name == "Dcast")
    return [=](Tensor &o, const Tensor &i) { return DcastConfig(o, i, scales, zeros, false, 0); };
  if (name == "FakeQuant")
    return [=](Tensor &o, const Tensor &i) { return FakeQuantConfig(o, i, scales, zeros, true, 8, false, 0, false, false); };
  return [](Tensor &o, const Tensor &i) { return ScastConfig(o, i); };
}

// Runs one config per row on a fout that already has another type and shape, to fix where the
// output type comes from (the dtype name, the type fout held, fin's type or a constant) and what a
// refusal leaves behind.
TEST(QuantConfigs, ElementTypeTable) {
  struct Case {
    // Picks the branch of withDtype. The dtype beside it has an effect in the V2 rows; the other
    // configs are not given it and their rows leave it empty.
    const char *config;
    const char *dtype;
    ElementType fin;
    ElementType before;
    // Compared when the row has no refusal. In a refused row it records the type the output would
    // have had, while the test expects fout to still hold before.
    ElementType after;
    // The kernel's refusal of the output so typed, when it has one.
    std::string refusal = "";
  };
  const ElementType si16 = ElementType::si16, f32 = ElementType::f32;
  // Rows with one config and different before values show when the old type counts. With an empty
  // dtype, DequantizeV2 keeps a fout of f16 but turns si8 into f32. QuantizeV2 given the unknown
  // name int8 keeps si32, and with an invalid fout and no name it has no integral type to use and
  // refuses.
  const Case cases[] = {
      {"QuantizeV2", "si16", f32, ElementType::si8, ElementType::si16},
      {"QuantizeV2", "int8", f32, ElementType::si32, ElementType::si32},
      {"QuantizeV2", "", f32, ElementType::invalid, ElementType::invalid, "fout must be integral"},
      {"QuantizeV2", "si16", si16, ElementType::si8, ElementType::si16, "fin must be floating-point"},
      {"DequantizeV2", "f16", si16, ElementType::f32, ElementType::f16},
      {"DequantizeV2", "", si16, ElementType::f16, ElementType::f16},
      {"DequantizeV2", "", si16, ElementType::si8, ElementType::f32},
      {"DequantizeV2", "bogus", si16, ElementType::invalid, ElementType::f32},
      {"DequantizeV2", "", f32, ElementType::f16, ElementType::f16, "fin must be integral"},
      {"FakeQuantV2", "bogus", f32, ElementType::si8, f32},
      {"FakeQuantV2", "f16", f32, ElementType::f32, ElementType::f16},
      {"FakeQuantV2", "f16", si16, ElementType::f32, ElementType::f16, "fin must be floating-point"},
      {"Quantize", "", f32, ElementType::si16, ElementType::si16},
      {"Quantize", "", f32, ElementType::ui8, ElementType::ui8, "unknown element type: ui8"},
      {"Qcast", "", f32, ElementType::si8, ElementType::si8},
      {"Qcast", "", f32, ElementType::f16, ElementType::f16, "fout must be integral"},
      {"Dequantize", "", si16, ElementType::f64, ElementType::f32},
      {"Dequantize", "", si16, ElementType::si32, ElementType::f32},
      {"Dequantize", "", si16, ElementType::f16, ElementType::f16},
      {"Dequantize", "", ElementType::ui8, ElementType::f16, ElementType::f16, "unknown element type: ui8"},
      {"Dcast", "", si16, ElementType::f16, ElementType::f32},
      {"FakeQuant", "", f32, ElementType::si16, f32},
      {"FakeQuant", "", si16, ElementType::f32, ElementType::si16, "fin must be floating-point"},
      // Scast copies integer elements of one width.
      {"Scast", "", si16, ElementType::ui16, ElementType::ui16},
      {"Scast", "", si16, ElementType::ui8, ElementType::ui8, "input and output element widths differ"},
      {"Scast", "", f32, ElementType::si32, ElementType::si32,
       "scast casts integer elements only, got fout: si32, fin: f32"},
      {"Scast", "", si16, ElementType::invalid, ElementType::invalid,
       "scast casts integer elements only, got fout: invalid, fin: si16"},
  };
  for (const Case &c : cases) {
    // The C++ type of the data has to match the element type, so a branch is needed per input
    // type. Anything other than f32 and ui8 is built as si16; a row with a further input type
    // needs its own branch here.
    const Tensor fin = c.fin == f32                ? makeTensor<float>({2, 3, 4}, f32, std::vector<float>(24, 0))
                       : c.fin == ElementType::ui8 ? makeTensor<unsigned char>({2, 3, 4}, c.fin, std::vector<unsigned char>(24, 0))
                                                   : makeTensor<short>({2, 3, 4}, si16, std::vector<short>(24, 0));
    Tensor fout;
    // Rank 1, extent 9 and stride 7 match nothing in the {2, 3, 4} input, so a field that was
    // written can be told from one that was left.
    fout.type = c.before;
    fout.rank = 1;
    fout.shape[0] = 9;
    fout.strides[0] = 7;
    const LogicalResult result = withDtype(c.config, c.dtype)(fout, fin);
    EXPECT_EQ(result.succeeded, c.refusal.empty()) << c.config;
    // Successful rows have an empty refusal, so this also requires that success carries no
    // message.
    EXPECT_EQ(result.message, c.refusal) << c.config;
    // A refused config must leave the type and the shape as they were: a half-written fout would
    // give the caller the new type with the old extents.
    EXPECT_EQ(fout.type, c.refusal.empty() ? c.after : c.before) << c.config << " " << c.dtype;
    const std::vector<long> shape = c.refusal.empty() ? std::vector<long>{2, 3, 4} : std::vector<long>{9};
    EXPECT_EQ(fout.getShape().vec(), shape) << c.config;
    // The stride stays 7 on success as well as on refusal: the configs settle type, rank and
    // extents and leave the strides alone.
    EXPECT_EQ(fout.strides[0], 7) << c.config;
  }
}

// The per-axis scale count and the axis, checked as the kernels check them.
TEST(QuantConfigs, ScaleCountsAndAxesOfTheKernels) {
  // Axis 0 has length 2 and axis 1 has length 3, so two scales suit one axis and not the other.
  const Tensor fin = makeTensor<float>({2, 3}, ElementType::f32, std::vector<float>(6, 0));
  Tensor fout;
  // QuantizeConfig keeps the type it finds, so fout needs an integral one. It gets no shape: the
  // rank and axis length in the messages are those of the output as sized from fin.
  fout.type = ElementType::si8;
  EXPECT_EQ(QuantizeConfig(fout, fin, {1.0, 1.0}, {0, 0}, true, 1, false).message,
            "Scale number must be 3 of fout axis 1");
  // Two scales would be wrong for axis 1 too, but the axis is judged before the count, so the
  // message names the range. Rank 2 admits -2 to 1.
  EXPECT_EQ(QuantizeConfig(fout, fin, {1.0, 1.0}, {0, 0}, true, 2, false).message,
            "Axis 2 out of range for fout of rank 2");
  // One scale is right for a per-tensor call, so it is the second zero point that is refused, by
  // the comparison of the two counts.
  EXPECT_EQ(QuantizeConfig(fout, fin, {1.0}, {0, 0}, false, 0, false).message, "Scale and zero point size mismatch");
  // Axis -2 becomes -2 + 2 = 0, whose length 2 equals the number of scales.
  EXPECT_TRUE(QuantizeConfig(fout, fin, {1.0, 1.0}, {0, 0}, true, -2, false).succeeded);
  const Tensor ints = makeTensor<short>({2, 3}, ElementType::si16, std::vector<short>(6, 0));
  Tensor floats;
  // DcastConfig sets f32 itself, so floats needs no type beforehand.
  EXPECT_EQ(DcastConfig(floats, ints, {1.0, 1.0}, {0, 0}, false, 0).message,
            "Scale number must be 1 in per tensor mode");
}

TEST(QuantScast, BitPatternsPassUnchanged) {
  const Tensor fin = makeTensor<signed char>({2}, ElementType::si8, {-1, 127});
  Tensor fout = makeTensor<unsigned char>({2}, ElementType::ui8, {0, 0});
  ASSERT_TRUE(Scast(fout, fin).succeeded);
  // The byte of -1 is 0xFF, which reads as 255 unsigned. A cast that saturated would give 0.
  EXPECT_EQ(readElements<unsigned char>(fout), (std::vector<unsigned char>{255, 127}));

  const Tensor wide = makeTensor<unsigned short>({1}, ElementType::ui16, {65535});
  Tensor signedWide = makeTensor<short>({1}, ElementType::si16, {0});
  ASSERT_TRUE(Scast(signedWide, wide).succeeded);
  EXPECT_EQ(readElements<short>(signedWide), (std::vector<short>{-1}));

  // bool8 and si4x2 count as integer elements of equal width, so the pair is accepted; the copied
  // byte is not compared.
  const Tensor flags = makeTensor<unsigned char>({1}, ElementType::bool8, {1});
  Tensor packed = makeTensor<signed char>({1}, ElementType::si4x2, {0});
  EXPECT_TRUE(Scast(packed, flags).succeeded);
}

// Floats are refused, the reason named; shapes and widths that differ would
// copy outside one of the tensors and are refused too.
TEST(QuantScast, RefusalsLeaveFoutUntouched) {
  struct Case {
    Tensor fout;
    Tensor fin;
    std::string message;
  };
  std::vector<Case> cases;
  // The widths differ here and in the next case as well, yet the message is about floats: the
  // element kind is checked before the width.
  cases.push_back({makeTensor<signed char>({2}, ElementType::si8, {5, 5}),
                   makeTensor<float>({2}, ElementType::f32, {1, 2}),
                   "scast casts integer elements only, got fout: si8, fin: f32"});
  cases.push_back({makeTensor<half>({2}, ElementType::f16, {half(5.0), half(5.0)}),
                   makeTensor<signed char>({2}, ElementType::si8, {1, 2}),
                   "scast casts integer elements only, got fout: f16, fin: si8"});
  // The types agree, so the shape alone is refused; copying three elements would run past the two
  // of fout.
  cases.push_back({makeTensor<signed char>({2}, ElementType::si8, {5, 5}),
                   makeTensor<signed char>({3}, ElementType::si8, {1, 2, 3}),
                   "Invalid tensor shape, input and output must have same shape"});
  cases.push_back({makeTensor<signed char>({2}, ElementType::si8, {5, 5}),
                   makeTensor<short>({2}, ElementType::si16, {1, 2}), "input and output element widths differ"});
  for (Case &c : cases) {
    // The fives in fout differ from the values of fin, so even a partial copy before the refusal
    // would change these bytes.
    const std::vector<unsigned char> before = native::test::storageBytes(c.fout);
    const LogicalResult result = Scast(c.fout, c.fin);
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(native::test::storageBytes(c.fout), before);
  }
}

// The config keeps the host's output type, so the host names it: si8 into
// a ui8 output of the config's shape.
TEST(QuantScast, RunsByName) {
  using namespace host;
  const ude::Kernel *kernel = findKernel(*kxtl::getSliverCHandle(), "quant::scast");
  ASSERT_NE(kernel, nullptr);
  host::HostArray fin = host::HostArray::of<signed char>(ElementType::si8, {3}, {-1, -128, 7});
  host::HostArray out;
  out.type = ElementType::ui8;
  Value input = fin.value();
  Value outValue = out.value();
  // The config runs on a descriptor without storage and fills in type and rank; the implementation
  // needs an output allocated from them.
  ASSERT_TRUE(invokeConfig(*kernel, {&outValue}, {&input}).success);
  ASSERT_EQ(static_cast<ElementType>(outValue.payload[ude::descriptor::elementType]), ElementType::ui8);
  out.rank = static_cast<std::int64_t>(outValue.payload[ude::descriptor::rank]);
  ASSERT_EQ(out.rank, 1);
  out.allocate();
  // The first outValue was made before the allocation, so the descriptor is taken again to carry
  // the storage.
  outValue = out.value();
  const Result impl = invokeImpl(*kernel, {&outValue}, {&input});
  EXPECT_TRUE(impl.success) << impl.message;
  // The bytes pass unchanged: -1 becomes 255, -128 becomes 128 and 7 stays 7.
  EXPECT_EQ(out.elements<unsigned char>(), (std::vector<unsigned char>{255, 128, 7}));
}

} // namespace
} // namespace kxtl::quant
