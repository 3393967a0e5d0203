// The block-quantized matmul: the worked example, the batch broadcast of a
// plain rhs, the config's shape and messages and the kernel's refusals.
#include <cstdint>

#include "matmul_support.h"

namespace kxtl::native::test {
namespace {

// Runs the block-quantized product and its config function on si8 operands small enough to work
// out by hand, then swapLastTwoAxes on views it can and cannot swap. rhs arrives already
// transposed, as [N, K], so an output element comes from one row of lhs and one row of rhs: their
// integer dot product times the scale of each row. The product tests take the config's shape and
// type first, then run the kernel into a prefilled fout, where an element left unwritten would
// show. The refusal tests compare messages, and several also compare storage bytes before and
// after.
struct Operands {
  Tensor lhs, rhs, lscales, rscales;
};

// lhs is 1 x 2 and rhs holds two rows of length 2, so the product is [1, 2]. lscales has one scale
// per lhs row, rscales one per rhs row, both with a last axis of 1.
Operands example() {
  return {tensorOf<signed char>({1, 2}, ET::si8, std::vector<int>{1, 2}),
          tensorOf<signed char>({2, 2}, ET::si8, std::vector<int>{3, 4, 5, 6}),
          tensorOf<float>({1, 1}, ET::f32, std::vector<float>{0.5f}),
          tensorOf<float>({2, 1}, ET::f32, std::vector<float>{1.0f, 0.25f})};
}

TEST(BlockQuantizedTransRhsMatmul, WorkedExample) {
  const Operands o = example();
  Tensor config;
  ASSERT_TRUE(BlockQuantizedTransRhsMatmulConfig(config, o.lhs, o.rhs, o.lscales, o.rscales).succeeded);
  EXPECT_EQ(config.getShape().vec(), (std::vector<long>{1, 2}));
  EXPECT_EQ(config.type, ET::f32);
  Tensor fout = filled({1, 2}, ET::f32);
  ASSERT_TRUE(BlockQuantizedTransRhsMatmul(fout, o.lhs, o.rhs, o.lscales, o.rscales).succeeded);
  // 1*3 + 2*4 = 11, times 0.5 and 1.0 is 5.5; 1*5 + 2*6 = 17, times 0.5 and 0.25 is 2.125. An
  // untransposed rhs would give the sums 13 and 16 instead.
  EXPECT_EQ(readElements<float>(fout), (std::vector<float>{5.5f, 2.125f}));
}

TEST(BlockQuantizedTransRhsMatmul, HalfScalesGiveAHalfResult) {
  const Operands o = example();
  const Tensor ls = tensorOf<half>({1, 1}, ET::f16, std::vector<float>{0.5f});
  const Tensor rs = tensorOf<half>({2, 1}, ET::f16, std::vector<float>{1.0f, 0.25f});
  Tensor config;
  ASSERT_TRUE(BlockQuantizedTransRhsMatmulConfig(config, o.lhs, o.rhs, ls, rs).succeeded);
  // The result type follows the scales, not the si8 operands: the same operands gave f32 above.
  EXPECT_EQ(config.type, ET::f16);
  Tensor fout = filled({1, 2}, ET::f16);
  ASSERT_TRUE(BlockQuantizedTransRhsMatmul(fout, o.lhs, o.rhs, ls, rs).succeeded);
  // 5.5 and 2.125 are both exact in half, so the comparison needs no tolerance.
  EXPECT_EQ(halvesToFloats(readElements<half>(fout)), (std::vector<float>{5.5f, 2.125f}));
}

TEST(BlockQuantizedTransRhsMatmul, PlainRhsBroadcastsOverTheBatch) {
  // lhs [2, 1, 2] against rhs [2, 2]: each batch row meets the same rhs.
  const Tensor lhs = tensorOf<signed char>({2, 1, 2}, ET::si8, std::vector<int>{1, 2, -1, 1});
  const Tensor rhs = tensorOf<signed char>({2, 2}, ET::si8, std::vector<int>{3, 4, 5, 6});
  // Unlike rhs, the scales carry the batch axis: batch 1 has its own lhs scale 2 and its own rhs
  // scales 1 and 0.5.
  const Tensor ls = tensorOf<float>({2, 1, 1}, ET::f32, std::vector<float>{1, 2});
  const Tensor rs = tensorOf<float>({2, 2, 1}, ET::f32, std::vector<float>{1, 1, 1, 0.5f});
  Tensor config;
  ASSERT_TRUE(BlockQuantizedTransRhsMatmulConfig(config, lhs, rhs, ls, rs).succeeded);
  EXPECT_EQ(config.getShape().vec(), (std::vector<long>{2, 1, 2}));
  Tensor fout = filled({2, 1, 2}, ET::f32);
  ASSERT_TRUE(BlockQuantizedTransRhsMatmul(fout, lhs, rhs, ls, rs).succeeded);
  // Batch 0 gives 11 and 17 with unit scales. In batch 1, -3 + 4 = 1 and -5 + 6 = 1, which the
  // scales turn into 1*2*1 = 2 and 1*2*0.5 = 1.
  EXPECT_EQ(readElements<float>(fout), (std::vector<float>{11, 17, 2, 1}));
}

// With K = 0 no product is ever added, yet fout must still be written: its prefill has to give way
// to zeros.
TEST(BlockQuantizedTransRhsMatmul, EmptyContractionGivesZeros) {
  Tensor fout = filled({1, 2}, ET::f32);
  ASSERT_TRUE(BlockQuantizedTransRhsMatmul(fout, filled({1, 0}, ET::si8), filled({2, 0}, ET::si8),
                                           example().lscales, example().rscales)
                  .succeeded);
  EXPECT_EQ(readElements<float>(fout), (std::vector<float>{0, 0}));
}

struct Refusal {
  const char *what;
  Tensor lhs, rhs, lscales, rscales;
  // One text for both entries: the config and the kernel must refuse the case in the same words.
  std::string message;
};

TEST(BlockQuantizedTransRhsMatmul, RefusalsOfConfigAndKernel) {
  const Operands o = example();
  // Each row changes the valid example just enough to break one rule. The integer scales replace
  // both tensors, because changing one alone would be refused as mixed scales.
  const std::vector<Refusal> cases = {
      {"invalid lscales", o.lhs, o.rhs, descriptor({1, 1}, ET::invalid), o.rscales, "scales must have float dtype"},
      {"mixed scales", o.lhs, o.rhs, filled({1, 1}, ET::f16), o.rscales, "scales must have same dtype"},
      {"integer scales", o.lhs, o.rhs, filled({1, 1}, ET::si8), filled({2, 1}, ET::si8),
       "scales must have float dtype"},
      {"si16 lhs", filled({1, 2}, ET::si16), o.rhs, o.lscales, o.rscales, "inputs must all be si8"},
      {"wide lscales", o.lhs, o.rhs, filled({1, 2}, ET::f32), o.rscales, "lscales and rscales axis -1 must be 1"},
      {"wide rscales", o.lhs, o.rhs, o.lscales, filled({2, 2}, ET::f32), "lscales and rscales axis -1 must be 1"},
      {"rank-1 rhs", o.lhs, filled({2}, ET::si8), o.lscales, o.rscales, "rhs must have rank 2 or more"},
  };
  for (const Refusal &c : cases) {
    Tensor config;
    EXPECT_EQ(BlockQuantizedTransRhsMatmulConfig(config, c.lhs, c.rhs, c.lscales, c.rscales).message, c.message)
        << c.what;
    expectRefused(
        c.what, filled({1, 2}, ET::f32),
        [&](Tensor &fout) { return BlockQuantizedTransRhsMatmul(fout, c.lhs, c.rhs, c.lscales, c.rscales); },
        c.message);
  }
  Tensor config;
  // rhs is [N, K] = [2, 3], so the 3 is its last axis as passed; the message counts axes after the
  // transposition and therefore calls it rhs[-2].
  EXPECT_EQ(BlockQuantizedTransRhsMatmulConfig(config, o.lhs, filled({2, 3}, ET::si8), o.lscales, o.rscales).message,
            "lhs[-1]:2 is not equal to rhs[-2]:3");
}

TEST(BlockQuantizedTransRhsMatmul, KernelRefusesWhatItCannotCompute) {
  const Operands o = example();
  // A scale type the dequantize step does not write.
  Tensor wide = filled({1, 2}, ET::f64);
  const std::vector<unsigned char> before = storageBytes(wide);
  EXPECT_EQ(BlockQuantizedTransRhsMatmul(wide, o.lhs, o.rhs, filled({1, 1}, ET::f64), filled({2, 1}, ET::f64)).message,
            "unknown element type: f64");
  // The refusal has to come before the first write, so the bytes of fout are compared and not just
  // the message.
  EXPECT_EQ(storageBytes(wide), before);
  // An invalid rscales is judged by the dequantize step, whose checks the
  // config makes too; so are scales that do not fit the product.
  Tensor config;
  EXPECT_EQ(BlockQuantizedTransRhsMatmulConfig(config, o.lhs, o.rhs, o.lscales, descriptor({2, 1}, ET::invalid)).message,
            "Invalid weightScale");
  // lhs has one row, so its scales need one row too. The next case is the counterpart: the two
  // rows of rhs become output columns, hence "2 columns" in that message.
  EXPECT_EQ(BlockQuantizedTransRhsMatmulConfig(config, o.lhs, o.rhs, descriptor({3, 1}, ET::f32), o.rscales).message,
            "input scale must hold 1 rows, input scale shape [3,1]");
  EXPECT_EQ(BlockQuantizedTransRhsMatmulConfig(config, o.lhs, o.rhs, o.lscales, descriptor({3, 1}, ET::f32)).message,
            "weight scale must hold 2 columns, weight scale shape [3,1]");
  // The refused calls above share this config, and its rank of 0 shows that none of them gave it a
  // shape.
  EXPECT_EQ(config.rank, 0);
  Tensor fout = filled({1, 2}, ET::f32);
  EXPECT_EQ(BlockQuantizedTransRhsMatmul(fout, o.lhs, o.rhs, o.lscales, descriptor({2, 1}, ET::invalid)).message,
            "Invalid weightScale");
  // A wrong fout shape is caught by the product, before any write.
  Tensor wrong = filled({2, 2}, ET::f32);
  const std::vector<unsigned char> wrongBefore = storageBytes(wrong);
  EXPECT_FALSE(BlockQuantizedTransRhsMatmul(wrong, o.lhs, o.rhs, o.lscales, o.rscales).succeeded);
  EXPECT_EQ(storageBytes(wrong), wrongBefore);
}

// fout's shape sizes the accumulator: one the product does not give is
// refused before any is allocated, however large.
TEST(BlockQuantizedTransRhsMatmul, AForeignFoutShapeIsRefusedBeforeTheAccumulator) {
  const Operands o = example();
  // 2^61 elements of four bytes overflow a signed 64-bit byte count. 16384 x 16384 is 2^28
  // elements, or 1 GiB, which an allocation could well grant, so only a shape check made earlier
  // refuses it.
  for (const std::vector<long> &shape : {std::vector<long>{long{1} << 61, 1}, std::vector<long>{16384, 16384}}) {
    Tensor shapeOnly = descriptor(shape, ET::f32);
    EXPECT_EQ(BlockQuantizedTransRhsMatmul(shapeOnly, o.lhs, o.rhs, o.lscales, o.rscales).message, "output shape miss")
        << shape[0];
  }
}

TEST(BlockQuantizedTransRhsMatmul, FailedAccumulatorAllocationIsRefused) {
  // An accumulator of 2^63 bytes cannot be had.
  const long rows = long{1} << 61;
  Tensor huge = descriptor({rows, 1}, ET::f32);
  // The shapes agree, [rows, 0] with [1, 0] giving [rows, 1], so the shape check passes and the
  // allocation is reached. K = 0 keeps lhs free of elements, and the huge tensors are descriptors
  // without storage.
  EXPECT_EQ(BlockQuantizedTransRhsMatmul(huge, descriptor({rows, 0}, ET::si8), filled({1, 0}, ET::si8),
                                         descriptor({rows, 1}, ET::f32), filled({1, 1}, ET::f32))
                .message,
            "cannot allocate the accumulator of the integer product");
}

// Every field of the view, the arrays past its rank included.
void expectSameView(const Tensor &after, const Tensor &before, const std::string &name) {
  EXPECT_EQ(after.rank, before.rank) << name;
  // The arrays are compared whole because the rank may be -1 or 2^31 here, which no loop over the
  // axes could use as its bound.
  EXPECT_EQ(std::memcmp(after.shape, before.shape, sizeof before.shape), 0) << name;
  EXPECT_EQ(std::memcmp(after.strides, before.strides, sizeof before.strides), 0) << name;
  EXPECT_EQ(after.type, before.type) << name;
  EXPECT_EQ(after.offset, before.offset) << name;
  EXPECT_EQ(after.storage, before.storage) << name;
}

TEST(SwapLastTwoAxes, ExchangesTheLastTwoAxesIntoAContiguousCopy) {
  Tensor tensor = tensorOf<float>({1, 2, 3}, ET::f32, std::vector<float>{1, 2, 3, 4, 5, 6});
  swapLastTwoAxes(tensor);
  EXPECT_EQ(tensor.getShape().vec(), (std::vector<long>{1, 3, 2}));
  EXPECT_TRUE(tensor.isContiguous(0));
  EXPECT_EQ(readElements<float>(tensor), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  // Without data only the view's axes move.
  Tensor shapeOnly({4, 5}, {20, 4}, ET::f32, 0, nullptr);
  // The strides move with their axes, so the view becomes [5, 4] with strides 4 and 20 and is no
  // longer contiguous, unlike the copy made above.
  swapLastTwoAxes(shapeOnly);
  EXPECT_EQ(shapeOnly.getShape().vec(), (std::vector<long>{5, 4}));
  EXPECT_EQ(shapeOnly.getStrides().vec(), (std::vector<long>{4, 20}));
}

// What cannot be swapped is left as it came: no crash, no read outside the
// storage, no array index past the rank the arrays hold.
TEST(SwapLastTwoAxes, LeavesWhatItCannotSwapUnchanged) {
  const Tensor square = tensorOf<float>({2, 2}, ET::f32, std::vector<float>{1, 2, 3, 4});
  struct Case {
    std::string name;
    Tensor tensor;
  };
  std::vector<Case> cases;
  // Ranks below 2 have no two axes to swap, and maxRank + 1 would index past the arrays. 2^31
  // turns negative when cut to a signed 32-bit integer, so it catches a narrowed rank.
  for (const std::int64_t rank : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, Tensor::maxRank + 1,
                                  std::int64_t{1} << 31}) {
    Tensor tensor = square;
    tensor.rank = rank;
    cases.push_back({"rank " + std::to_string(rank), tensor});
  }
  Tensor tall = square;
  // 1000 rows at a stride of 8 bytes reach about 8000 bytes into a storage of 16.
  tall.shape[0] = 1000;
  cases.push_back({"rows past the storage", tall});
  Tensor shifted = square;
  // The last element would then start at byte 8 + 8 + 4 = 20, past the 16 bytes held.
  shifted.offset = 8;
  cases.push_back({"offset past the storage", shifted});
  for (Case &c : cases) {
    const Tensor before = c.tensor;
    swapLastTwoAxes(c.tensor);
    expectSameView(c.tensor, before, c.name);
  }
  // The cases are copies of square that share its storage, so a stray write through one of them
  // would show here.
  EXPECT_EQ(readElements<float>(square), (std::vector<float>{1, 2, 3, 4}));
}

} // namespace
} // namespace kxtl::native::test
