// Direct calls that the records refuse: each must end in a refusal, never in
// a read or write past a tensor's arrays or through a null buffer. Each call
// runs in a death-test child so that one fault does not hide the others.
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

TEST(DirectFaults, ConfigFunctionsRefuseRanksNoTensorHas) {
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

TEST(DirectFaults, ExportedFunctionsOutsideTheRuleRefuseRanksNoTensorHas) {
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
TEST(DirectFaults, VpuWarpRefusesTensorsOverAStorageWithoutBytes) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (int empty = 0; empty < 3; ++empty) {
    SCOPED_TRACE(empty);
    expectRefusal([&] {
      Tensor tensors[3] = {zeroed({1, 2, 2, 1}, ElementType::si16), zeroed({1, 4, 4, 1}, ElementType::si16),
                           zeroed({1, 2, 2, 2}, ElementType::f32)};
      tensors[empty].storage = Storage::createUninit(0, hostDevice, 0);
      return m30vpu::Warp2d(tensors[0], tensors[1], tensors[2], false, 0, "bilinear", "AbsoluteCoordinate",
                            {0.0, 0.0}, false, false, false, false);
    });
  }
  // The same call with bytes succeeds.
  Tensor fout = zeroed({1, 2, 2, 1}, ElementType::si16);
  EXPECT_TRUE(m30vpu::Warp2d(fout, zeroed({1, 4, 4, 1}, ElementType::si16), zeroed({1, 2, 2, 2}, ElementType::f32),
                             false, 0, "bilinear", "AbsoluteCoordinate", {0.0, 0.0}, false, false, false, false)
                  .succeeded);
}

} // namespace
