// Direct calls that the records refuse: each must end in a refusal, never in
// a read or write past a tensor's arrays or through a null buffer. Each call
// runs in a death-test child so that one fault does not hide the others; the
// messages are then compared in the test's own process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/m30vpu/warp.h"
#include "kxtl/native/data_movement_config.h"
#include "kxtl/native/norm.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/storage.h"
#include "kxtl/tensor.h"
#include "kxtl/tensor_compare.h"

using namespace kxtl;

namespace {

Tensor zeroed(std::vector<long> shape, ElementType type) {
  Tensor t = allocateContiguousTensor(shape, type);
  std::memset(t.storage->data, 0, t.storage->size);
  return t;
}

// A [2, 2, 2] f32 tensor given the rank, its arrays filled so that any rank
// up to 11 reads plausible extents.
Tensor ofRank(std::int64_t rank) {
  Tensor t = zeroed({2, 2, 2}, ElementType::f32);
  for (std::int64_t i = 0; i < Tensor::maxRank; ++i) {
    t.shape[i] = 2;
    t.strides[i] = 4;
  }
  t.rank = rank;
  return t;
}

// The call refuses (exit 0) rather than succeeding (exit 1) or crashing.
void expectRefusal(const std::function<LogicalResult()> &call) {
  EXPECT_EXIT(std::exit(call().succeeded ? 1 : 0), testing::ExitedWithCode(0), "");
}

const std::int64_t badRanks[] = {-1, 12, std::int64_t{1} << 31};

TEST(DirectRefusals, ConfigFunctionsRefuseRanksNoTensorHas) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const std::int64_t rank : badRanks) {
    SCOPED_TRACE(rank);
    expectRefusal([&] {
      Tensor fout;
      return quant::QuantizeConfig(fout, ofRank(rank), {1.0}, {0}, false, 0, false);
    });
    expectRefusal([&] {
      Tensor fout;
      return native::IdenticalConfig(fout, ofRank(rank));
    });
    expectRefusal([&] {
      Tensor fout;
      const Tensor fin = ofRank(rank);
      return m30vpu::Warp2dConfig(fout, fin, fin, false, 0, "bilinear", "AbsoluteCoordinate", {0.0, 0.0}, false, false,
                                  false, false);
    });
  }
}

TEST(DirectRefusals, ExportedFunctionsOutsideTheRuleRefuseRanksNoTensorHas) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const std::int64_t rank : badRanks) {
    SCOPED_TRACE(rank);
    expectRefusal([&] {
      Tensor fout = ofRank(rank);
      return native::LRN(fout, ofRank(rank), 1, 1.0f, 1.0f, 1.0f);
    });
    expectRefusal([&] { return AllClose(ofRank(rank), ofRank(rank), 0.0f, 0.0f, false, false); });
    expectRefusal([&] {
      Tensor fout = ofRank(rank - 1);
      return m25::intrinsic::ConvZigzagWeight(fout, ofRank(rank));
    });
  }
  expectRefusal([&] {
    Tensor fout = ofRank(12);
    fout.type = ElementType::si8;
    Tensor fin = ofRank(12);
    fin.type = ElementType::si16;
    const std::vector<short> table(64, 0);
    const std::vector<long> ranges = {0, 1, 2};
    return m25::intrinsic::ConvLut(fout, fin, table, ranges);
  });
}

// A tensor with elements over a Storage object without bytes, in each
// position of the VPU warp: refused as a tensor without data.
TEST(DirectRefusals, VpuWarpRefusesTensorsOverAStorageWithoutBytes) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (int empty = 0; empty < 3; ++empty) {
    SCOPED_TRACE(empty);
    expectRefusal([&] {
      Tensor tensors[3] = {zeroed({1, 2, 2, 1}, ElementType::si16), zeroed({1, 4, 4, 1}, ElementType::si16),
                           zeroed({1, 2, 2, 2}, ElementType::f32)};
      tensors[empty].storage = Storage::createUninit(0, hostDevice, 0);
      const LogicalResult result = m30vpu::Warp2d(tensors[0], tensors[1], tensors[2], false, 0, "bilinear", "AbsoluteCoordinate",
                            {0.0, 0.0}, false, false, false, false);
      // The record's refusal of a descriptor without data.
      return result.message == "invalid tensor. Fin, fout and move should hold data" ? result : LogicalResult::success();
    });
  }
  // The same call with bytes succeeds.
  Tensor fout = zeroed({1, 2, 2, 1}, ElementType::si16);
  EXPECT_TRUE(m30vpu::Warp2d(fout, zeroed({1, 4, 4, 1}, ElementType::si16), zeroed({1, 2, 2, 2}, ElementType::f32),
                             false, 0, "bilinear", "AbsoluteCoordinate", {0.0, 0.0}, false, false, false, false)
                  .succeeded);
}

// The refusals read as the records' conversion gives them, config and impl
// phase, inputs before outputs.
TEST(DirectRefusals, RankRefusalsGiveTheRecordsMessage) {
  const std::string invalid = "-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid";
  Tensor fout;
  EXPECT_EQ(quant::QuantizeConfig(fout, ofRank(12), {1.0}, {0}, false, 0, false).message,
            "(Config invoke) The input params: The 0" + invalid);
  EXPECT_EQ(fout.rank, 0);
  const Tensor fin = ofRank(3);
  EXPECT_EQ(m30vpu::Warp2dConfig(fout, fin, ofRank(-1), false, 0, "bilinear", "AbsoluteCoordinate", {0.0, 0.0},
                                 false, false, false, false)
                .message,
            "(Config invoke) The input params: The 1" + invalid);
  EXPECT_EQ(native::IdenticalConfig(fout, ofRank(std::int64_t{1} << 31)).message,
            "(Config invoke) The input params: The 0" + invalid);
  // A list names its own position, whichever of its tensors is malformed.
  EXPECT_EQ(native::ConcatConfig(fout, {ofRank(3), ofRank(12)}, 0).message,
            "(Config invoke) The input params: The 0" + invalid);
  Tensor badOut = ofRank(-1);
  EXPECT_EQ(native::LRN(badOut, ofRank(3), 1, 1.0f, 1.0f, 1.0f).message,
            "(Impl invoke) The output params: The 0" + invalid);
  EXPECT_EQ(AllClose(ofRank(3), ofRank(12), 0.0f, 0.0f, false, false).message,
            "(Impl invoke) The input params: The 1" + invalid);
  // The ranks a tensor has still configure.
  ASSERT_TRUE(quant::QuantizeConfig(fout, ofRank(11), {1.0}, {0}, false, 0, false).succeeded);
  EXPECT_EQ(fout.rank, 11);
  ASSERT_TRUE(native::IdenticalConfig(fout, ofRank(0)).succeeded);
  EXPECT_EQ(fout.rank, 0);
}

} // namespace
