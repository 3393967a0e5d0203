// The entry rule: a refused call is the reference kernel's call, its result
// and output exactly; an accepted one answers a plain success.
#include <gtest/gtest.h>

#include "kxtl/native/move.h"
#include "kxtl/native/norm.h"
#include "kxtl/native/unary.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/qvx/unary.h"
#include "qvx_unary_support.h"
#include "unary_bodies.h"

namespace kxtl::qvx::test {
namespace entry_cases {

// Fills the storage with raw 16-bit patterns. For three elements these are 0xBC00, 0xBD00 and
// 0xBE00: all different and all with the sign bit set, so a kernel that treats negatives specially
// has something to change.
Tensor f16Tensor(std::vector<long> shape) {
  Tensor t = zeros(shape, ElementType::f16);
  auto span = t.getMutableData<std::uint16_t>();
  for (std::size_t i = 0; i < span.size(); ++i)
    span[i] = static_cast<std::uint16_t>(0xBC00u + i * 0x100u); // -1, -2, ...
  return t;
}

// For Abs and ReLU the body is called first, to show that it does refuse. Without that, an entry
// equal to the reference would not prove that the call was handed over.
TEST(QvxEntries, RefusedCallsGiveTheReferenceAnswer) {
  const Tensor half3 = f16Tensor({3});
  const Tensor f64In = makeTensor<double>({3}, ElementType::f64, {-1.5, 0.0, 2.0});
  {
    SCOPED_TRACE("Abs f16");
    Tensor out = zeros({3}, ElementType::f16);
    EXPECT_EQ(AbsImpl(out, half3).message, "Abs only support float now, but given: f16");
    expectReferenceAnswer(qvx::Abs, native::Abs, zeros({3}, ElementType::f16), half3);
  }
  {
    SCOPED_TRACE("ReLU f64");
    Tensor out = zeros({3}, ElementType::f64);
    EXPECT_EQ(ReLUImpl(out, f64In).message, "Relu only support float now, but given: f64");
    expectReferenceAnswer(qvx::ReLU, native::ReLU, zeros({3}, ElementType::f64), f64In);
  }
  {
    SCOPED_TRACE("LeakyReLU f16 with the caller's slope");
    // A slope given by the caller must reach the reference unchanged; falling back with another
    // slope would give different outputs for these negative inputs.
    expectReferenceAnswer(qvx::LeakyReLU, native::LeakyReLU, zeros({3}, ElementType::f16), half3, 0.25);
  }
  SCOPED_TRACE("the exponential family on f64 and f16");
  using Kernel = LogicalResult (*)(Tensor &, const Tensor &);
  // Each entry stands beside its own reference. Naming the function type lets one loop run all
  // three over f64 and f16.
  const std::pair<Kernel, Kernel> exponentials[] = {
      {qvx::Exp, native::Exp}, {qvx::Sigmoid, native::Sigmoid}, {qvx::Tanh, native::Tanh}};
  for (auto [fast, reference] : exponentials) {
    expectReferenceAnswer(fast, reference, zeros({3}, ElementType::f64), f64In);
    expectReferenceAnswer(fast, reference, zeros({3}, ElementType::f16), half3);
  }
  // Axis -1 of a rank-1 input becomes 0 and passes the last-dimension check, so it is the f16 type
  // that makes the body refuse.
  expectReferenceAnswer(qvx::Softmax, native::Softmax, zeros({3}, ElementType::f16), half3, -1L);
  // A mismatched output: the reference kernel's own failure comes back.
  expectReferenceAnswer(qvx::Abs, native::Abs, zeros({2}, ElementType::f32), f32({3}, {1, 2, 3}));
  expectReferenceAnswer(qvx::Clamp, native::Clamp, zeros({3}, ElementType::si64),
                        makeTensor<long>({3}, ElementType::si64, {-9, 0, 9}), -1L, 1L);
  expectReferenceAnswer(qvx::ClampF, native::ClampF, zeros({3}, ElementType::f16), half3, -1.5, 0.0);
  const Tensor si32In = makeTensor<int>({3}, ElementType::si32, {-7, 0, 7});
  const std::vector<double> scales = {0.5};
  const std::vector<long> zeroPoints = {1};
  // The f16 output is what the body refuses here; the si32 input is a type it serves. Dequantize,
  // next, is held to the same reference as Dcast.
  expectReferenceAnswer(qvx::Dcast, quant::Dcast, zeros({3}, ElementType::f16), si32In, scales, zeroPoints, false, 0L);
  expectReferenceAnswer(qvx::Dequantize, quant::Dcast, zeros({3}, ElementType::f16), si32In, scales, zeroPoints, false,
                        0L);
  const Tensor f32In = f32({3}, {-2.5f, 0.5f, 2.5f});
  expectReferenceAnswer(qvx::Quantize, quant::Quantize, zeros({3}, ElementType::si32), f32In, scales, zeroPoints, false,
                        0L, false);
  expectReferenceAnswer(qvx::Qcast, quant::Qcast, zeros({3}, ElementType::si32), f32In, scales, zeroPoints, false, 0L,
                        false, false);
  expectReferenceAnswer(qvx::Transpose, native::Transpose, zeros({3, 2}, ElementType::ui8),
                        makeTensor<unsigned char>({2, 3}, ElementType::ui8, {1, 2, 3, 4, 5, 6}),
                        std::vector<long>{1, 0});
  // Element types that disagree: the reference kernel's failure.
  Tensor out = zeros({3, 2}, ElementType::si32);
  // This message is written out instead of compared with a second call, which pins the wording
  // that the caller sees.
  const LogicalResult disagree = qvx::Transpose(out, zeros({2, 3}, ElementType::f32), {1, 0});
  EXPECT_FALSE(disagree.succeeded);
  EXPECT_EQ(disagree.message, "element type disagrees");
}

// The exponential of 0 is exactly 1, so plain equality is enough. The empty message shows that
// success carries no text from the body or the reference.
TEST(QvxEntries, AcceptedCallsAnswerAnEmptySuccess) {
  Tensor out = zeros({4}, ElementType::f32);
  const LogicalResult result = qvx::Exp(out, f32({4}, {0, 0, 0, 0}));
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(readElements<float>(out), (std::vector<float>{1, 1, 1, 1}));
}

} // namespace entry_cases
} // namespace kxtl::qvx::test
