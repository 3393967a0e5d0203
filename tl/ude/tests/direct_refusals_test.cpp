// Direct calls that the records refuse: each must end in a refusal, never in
// a read or write past a tensor's arrays or through a null buffer. Each call
// runs in a death-test child so that one fault does not hide the others; the
// messages are then compared in the test's own process.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/stencil_config.h"
#include "host_values.h"
#include "kxtl/contiguous.h"
#include "kxtl/library_manager.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/m30/aae.h"
#include "kxtl/m30vpu/warp.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/binary_config.h"
#include "kxtl/native/data_movement_config.h"
#include "kxtl/native/norm.h"
#include "kxtl/native/reduce.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/qvx/binary.h"
#include "kxtl/qvx/unary.h"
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
  // The ranks a tensor has still configure (into an integral fout, which
  // the kernel writes).
  fout.type = ElementType::si8;
  ASSERT_TRUE(quant::QuantizeConfig(fout, ofRank(11), {1.0}, {0}, false, 0, false).succeeded);
  EXPECT_EQ(fout.rank, 11);
  ASSERT_TRUE(native::IdenticalConfig(fout, ofRank(0)).succeeded);
  EXPECT_EQ(fout.rank, 0);
}

// Runs the calls in a death-test child: it exits 0 when each gave what it
// should, 1 naming the first that did not; a crash fails as well.
void expectInChild(const std::function<std::string()> &firstFault) {
  EXPECT_EXIT(
      {
        const std::string fault = firstFault();
        if (!fault.empty())
          std::fprintf(stderr, "%s\n", fault.c_str());
        std::exit(fault.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

const std::string configRankText =
    "(Config invoke) The input params: The {}-th parameter fails to convert. Kernel expect type is Tensor, but got "
    "a type invalid";

// A Config function over its tensor inputs, in their order.
struct ConfigCase {
  std::string name;
  std::size_t inputs;
  std::function<LogicalResult(Tensor &, const std::vector<Tensor> &)> call;
};

std::vector<ConfigCase> configCases() {
  using namespace native;
  using V = std::vector<long>;
  std::vector<ConfigCase> cases;
#define KXTL_TEST_REDUCE_CONFIG(name, rule)                                                                            \
  cases.push_back({#name "Config", 1, [](Tensor &fout, const std::vector<Tensor> &in) {                                \
                     return name##Config(fout, in[0], {0}, true);                                                      \
                   }});
  KXTL_NATIVE_REDUCE_CONFIGS(KXTL_TEST_REDUCE_CONFIG)
#undef KXTL_TEST_REDUCE_CONFIG
#define KXTL_TEST_CONV_TRANSPOSE_CONFIG(name, rank, prefix)                                                            \
  cases.push_back({#name "Config", 3, [](Tensor &fout, const std::vector<Tensor> &in) {                                \
                     return name##Config(fout, in[0], in[1], in[2], V(rank, 1), V(2 * rank, 0), V(rank, 1), 1, false); \
                   }});                                                                                                \
  cases.push_back({#name "NoBiasConfig", 2, [](Tensor &fout, const std::vector<Tensor> &in) {                          \
                     return name##NoBiasConfig(fout, in[0], in[1], V(rank, 1), V(2 * rank, 0), V(rank, 1), 1, false);  \
                   }});
  KXTL_NATIVE_CONV_TRANSPOSE_CONFIGS(KXTL_TEST_CONV_TRANSPOSE_CONFIG)
#undef KXTL_TEST_CONV_TRANSPOSE_CONFIG
#define KXTL_TEST_BINARY_CONFIG(name, rule, kernel)                                                                    \
  cases.push_back({#name "Config", 2, [](Tensor &fout, const std::vector<Tensor> &in) {                                \
                     return name##Config(fout, in[0], in[1]);                                                          \
                   }});
  KXTL_NATIVE_BINARY_CONFIGS(KXTL_TEST_BINARY_CONFIG)
#undef KXTL_TEST_BINARY_CONFIG
  // The partial sum and the offsets and mask are never read by the config.
  cases.push_back({"ConvAddConfig", 4, [](Tensor &fout, const std::vector<Tensor> &in) {
                     return ConvAddConfig(fout, in[0], in[1], in[2], in[3], V(1, 1), V(2, 0), V(1, 1), 1, true);
                   }});
  cases.push_back({"ConvAddNoBiasConfig", 3, [](Tensor &fout, const std::vector<Tensor> &in) {
                     return ConvAddNoBiasConfig(fout, in[0], in[1], in[2], V(1, 1), V(2, 0), V(1, 1), 1, true);
                   }});
  cases.push_back({"DeformConv2dNHWCConfig", 5, [](Tensor &fout, const std::vector<Tensor> &in) {
                     return DeformConv2dNHWCConfig(fout, in[0], in[1], in[2], in[3], in[4], V(2, 1), V(4, 0),
                                                   V(2, 1), 1, 1, false);
                   }});
  cases.push_back({"DeformConv2dNHWCNoBiasConfig", 4, [](Tensor &fout, const std::vector<Tensor> &in) {
                     return DeformConv2dNHWCNoBiasConfig(fout, in[0], in[1], in[2], in[3], V(2, 1), V(4, 0), V(2, 1),
                                                         1, 1, false);
                   }});
  return cases;
}

// Each tensor input in turn of a rank no tensor has, the others of rank 3:
// refused with the config conversion's text naming it, whether the config
// reads it or not, and fout left as it was.
TEST(DirectRefusals, EveryConfigRefusesEachInputOfARankNoTensorHas) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const ConfigCase &c : configCases()) {
    SCOPED_TRACE(c.name);
    expectInChild([&]() -> std::string {
      for (const std::int64_t rank : badRanks)
        for (std::size_t k = 0; k < c.inputs; ++k) {
          std::vector<Tensor> inputs;
          for (std::size_t i = 0; i < c.inputs; ++i)
            inputs.push_back(ofRank(i == k ? rank : 3));
          Tensor fout;
          const LogicalResult result = c.call(fout, inputs);
          const std::string expected = fmt::format(fmt::runtime(configRankText), k);
          if (result.succeeded || result.message != expected || fout.rank != 0)
            return fmt::format("{} input {} rank {}: {}", c.name, k, rank,
                               result.succeeded ? "success" : result.message);
        }
      return {};
    });
  }
}

// An exported function outside the records' rule, over its tensors
// (outputs first); its base call succeeds.
struct ExportedCase {
  std::string name;
  std::size_t outputs;
  std::function<std::vector<Tensor>()> tensors;
  std::function<LogicalResult(std::vector<Tensor> &)> call;
};

Tensor filled(std::vector<long> shape, ElementType type) { return zeroed(std::move(shape), type); }

std::vector<ExportedCase> exportedCases() {
  using V = std::vector<long>;
  return {
      {"native::LRN", 1, [] { return std::vector<Tensor>{filled({1, 4}, ElementType::f32), filled({1, 4}, ElementType::f32)}; },
       [](std::vector<Tensor> &t) { return native::LRN(t[0], t[1], 1, 1.0f, 1.0f, 1.0f); }},
      {"native::HardMax", 1, [] { return std::vector<Tensor>{filled({2, 3}, ElementType::f32), filled({2, 3}, ElementType::f32)}; },
       [](std::vector<Tensor> &t) { return native::HardMax(t[0], t[1], 1); }},
      {"AllClose", 0, [] { return std::vector<Tensor>{filled({4}, ElementType::f32), filled({4}, ElementType::f32)}; },
       [](std::vector<Tensor> &t) { return AllClose(t[0], t[1], 0.0f, 0.0f, false, false); }},
      {"AllIdentical", 0, [] { return std::vector<Tensor>{filled({4}, ElementType::f32), filled({4}, ElementType::f32)}; },
       [](std::vector<Tensor> &t) { return AllIdentical(t[0], t[1], false); }},
      {"m25::ConvLut", 1, [] { return std::vector<Tensor>{filled({2, 2}, ElementType::si16), filled({2, 2}, ElementType::si16)}; },
       [](std::vector<Tensor> &t) {
         const std::vector<short> table(64, 0);
         return m25::intrinsic::ConvLut(t[0], t[1], table, V{0, 1, 2});
       }},
      {"m25::DsuEltAvgPoolAcc", 1,
       [] { return std::vector<Tensor>{filled({1, 2, 2, 1}, ElementType::si32), filled({1, 2, 2, 1}, ElementType::si8)}; },
       [](std::vector<Tensor> &t) {
         return m25::intrinsic::DsuEltAvgPoolAcc(t[0], t[1], V{2, 2}, V{1, 1}, V{1, 1}, 10, false);
       }},
      {"m30::AaeVaeAvgPoolAcc", 1,
       [] { return std::vector<Tensor>{filled({1, 2, 2, 1}, ElementType::si32), filled({1, 2, 2, 1}, ElementType::si8)}; },
       [](std::vector<Tensor> &t) {
         return m30::intrinsic::AaeVaeAvgPoolAcc(t[0], t[1], V{2, 2}, V{1, 1}, V{1, 1}, 10, false);
       }},
  };
}

// Each tensor in turn over a Storage one byte short of its view, then over
// a Storage of 0 bytes at its buffer: refused as a record's conversion
// refuses it, never read or written past.
TEST(DirectRefusals, ExportedFunctionsOutsideTheRuleFitEachViewToItsStorage) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const ExportedCase &c : exportedCases()) {
    SCOPED_TRACE(c.name);
    {
      std::vector<Tensor> base = c.tensors();
      const LogicalResult result = c.call(base);
      ASSERT_TRUE(result.succeeded) << result.message;
    }
    expectInChild([&]() -> std::string {
      for (const bool none : {false, true})
        for (std::size_t k = 0; k < c.tensors().size(); ++k) {
          std::vector<Tensor> tensors = c.tensors();
          const Tensor whole = tensors[k];
          const std::uint64_t bytes = none ? 0 : whole.storage->size - 1;
          tensors[k].storage = Storage::createExternal(
              ude::MutableArrayRef<char>(static_cast<char *>(whole.storage->data), bytes), hostDevice, 0);
          const bool output = k < c.outputs;
          const std::string expected = (output ? outputRefusalPrefix : inputRefusalPrefix) +
                                       unfitViewText(output ? k : k - c.outputs, bytes);
          const LogicalResult result = c.call(tensors);
          if (result.succeeded || result.message != expected)
            return fmt::format("tensor {} over {} bytes: {}", k, bytes, result.succeeded ? "success" : result.message);
        }
      return {};
    });
  }
}

// A reduction over fin of elements and no bytes behind them.
struct ReductionCase {
  std::string record;
  ElementType out;
  std::function<LogicalResult(Tensor &, const Tensor &)> call;
};

std::vector<ReductionCase> reductionCases() {
  using namespace native;
  const std::vector<long> axis = {1};
  return {
      {"native::ReduceSum", ElementType::f32, [=](Tensor &o, const Tensor &i) { return ReduceSum(o, i, axis, true); }},
      {"native::ReduceMean", ElementType::f32, [=](Tensor &o, const Tensor &i) { return ReduceMean(o, i, axis, true); }},
      {"native::ReduceProd", ElementType::f32, [=](Tensor &o, const Tensor &i) { return ReduceProd(o, i, axis, true); }},
      {"native::ReduceSumSquare", ElementType::f32,
       [=](Tensor &o, const Tensor &i) { return ReduceSumSquare(o, i, axis, true); }},
      {"native::ReduceLogSum", ElementType::f32,
       [=](Tensor &o, const Tensor &i) { return ReduceLogSum(o, i, axis, true); }},
      {"", ElementType::f32,
       [=](Tensor &o, const Tensor &i) { return ReduceLogSumExp(o, i, axis, true); }},
      {"native::ReduceMax", ElementType::f32, [=](Tensor &o, const Tensor &i) { return ReduceMax(o, i, axis, true); }},
      {"native::ReduceMin", ElementType::f32, [=](Tensor &o, const Tensor &i) { return ReduceMin(o, i, axis, true); }},
      {"native::ReduceArgMax", ElementType::si64,
       [=](Tensor &o, const Tensor &i) { return ReduceArgMax(o, i, axis, true); }},
      {"native::ReduceArgMin", ElementType::si64,
       [=](Tensor &o, const Tensor &i) { return ReduceArgMin(o, i, axis, true); }},
  };
}

// Elements over no bytes: no Storage, a Storage without data of 0 and of
// 4,096 bytes, and through the record a host descriptor with a null data
// pointer. Every reduction refuses them as the other kernels do, instead
// of writing values made of nothing.
TEST(DirectRefusals, ReductionsRefuseElementsOverNoBytes) {
  const std::shared_ptr<Storage> storages[] = {nullptr, Storage::createUninit(0, hostDevice, 0),
                                               std::make_shared<Storage>(nullptr, 4096, hostDevice, 0, true, false)};
  for (const ReductionCase &c : reductionCases()) {
    SCOPED_TRACE(c.record.empty() ? "native::ReduceLogSumExp" : c.record);
    for (const std::shared_ptr<Storage> &storage : storages) {
      Tensor fin = zeroed({2, 3}, ElementType::f32);
      fin.storage = storage;
      Tensor fout = zeroed({2, 1}, c.out);
      const LogicalResult result = c.call(fout, fin);
      EXPECT_FALSE(result.succeeded);
      EXPECT_NE(result.message.find("fin has no data"), std::string::npos) << result.message;
    }
    // ReduceLogSumExp has no record.
    if (c.record.empty())
      continue;
    const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), c.record);
    ASSERT_NE(kernel, nullptr);
    long shape[2] = {2, 3}, strides[2] = {12, 4}, outShape[2] = {2, 1}, outStrides[2] = {8, 8};
    std::vector<long> outBytes(2, 0);
    ude::Value in = host::descriptor(ElementType::f32, 2, shape, strides, nullptr, 0);
    ude::Value out = host::descriptor(c.out, 2, outShape, outStrides, outBytes.data(), 16);
    const std::vector<long> axisList = {1};
    ude::Value axes = host::array(ude::TypeTag::Int64Array, axisList);
    ude::Value keep = host::boolean(true);
    const host::Result recorded = host::invokeImpl(*kernel, {&out}, {&in, &axes, &keep});
    EXPECT_FALSE(recorded.success);
    EXPECT_NE(recorded.message.find("fin has no data"), std::string::npos) << recorded.message;
  }
}

// Add's three tensors with extents below 0 (one of them, or all), called
// directly and through the record the function is registered at: refused
// by both, with one message, never a success that wrote nothing.
TEST(DirectRefusals, NegativeExtentsAnsweredAsTheRecordDoes) {
  using AddFunction = LogicalResult(Tensor &, const Tensor &, const Tensor &);
  const std::pair<ude::Library *, AddFunction *> functions[] = {{getSliverCHandle(), &native::Add},
                                                                {getQvxHandle(), &qvx::Add}};
  // The extent of out, lhs and rhs.
  const std::array<long, 3> cases[] = {{-1, -1, -1}, {-1, 1, 1}, {-2, -2, 1}, {3, -1, 3}, {1, 1, -1}};
  for (const auto &[library, function] : functions) {
    const ude::Kernel *kernel = host::findKernel(*library, "native::Add");
    ASSERT_NE(kernel, nullptr);
    for (const std::array<long, 3> &extents : cases) {
      SCOPED_TRACE(testing::PrintToString(extents));
      std::vector<float> bytes[3] = {std::vector<float>(4, 7.0f), std::vector<float>(4, 1.0f),
                                     std::vector<float>(4, 2.0f)};
      long shapes[3][1] = {{extents[0]}, {extents[1]}, {extents[2]}};
      long strides[3][1] = {{4}, {4}, {4}};
      ude::Value values[3];
      for (int t = 0; t < 3; ++t)
        values[t] = host::descriptor(ElementType::f32, 1, shapes[t], strides[t], bytes[t].data(), 16);
      const host::Result recorded = host::invokeImpl(*kernel, {&values[0]}, {&values[1], &values[2]});
      Tensor tensors[3];
      std::vector<float> direct[3] = {std::vector<float>(4, 7.0f), std::vector<float>(4, 1.0f),
                                      std::vector<float>(4, 2.0f)};
      for (int t = 0; t < 3; ++t) {
        tensors[t] = Tensor(ude::ArrayRef<long>(shapes[t], 1), ude::ArrayRef<long>(strides[t], 1), ElementType::f32, 0,
                            Storage::createExternal(
                                ude::MutableArrayRef<char>(reinterpret_cast<char *>(direct[t].data()), 16), hostDevice, 0));
      }
      const LogicalResult result = function(tensors[0], tensors[1], tensors[2]);
      EXPECT_FALSE(result.succeeded);
      EXPECT_FALSE(recorded.success);
      EXPECT_NE(recorded.message.find(result.message), std::string::npos) << result.message << " | " << recorded.message;
      EXPECT_EQ(direct[0], std::vector<float>(4, 7.0f));
    }
  }
}

// An input that is the output's very view, over its very Storage, with an
// extent below 0 over bytes: refused as the same view in a second Storage is,
// and as the record refuses it, before anything is written.
TEST(DirectRefusals, TheOutputsVeryViewWithANegativeExtentIsRefused) {
  using Unary = std::function<LogicalResult(Tensor &, const Tensor &)>;
  const std::pair<const char *, Unary> functions[] = {
      {"qvx::Abs", [](Tensor &out, const Tensor &in) { return qvx::Abs(out, in); }},
      {"qvx::ReLU", [](Tensor &out, const Tensor &in) { return qvx::ReLU(out, in); }},
      {"native::ReLU", [](Tensor &out, const Tensor &in) { return native::ReLU(out, in); }},
      {"native::Abs", [](Tensor &out, const Tensor &in) { return native::Abs(out, in); }},
      {"native::Softmax", [](Tensor &out, const Tensor &in) { return native::Softmax(out, in, 0); }},
      {"qvx::Softmax", [](Tensor &out, const Tensor &in) { return qvx::Softmax(out, in, 0); }},
  };
  for (const auto &[name, function] : functions)
    for (const long extent : {-1L, static_cast<long>(INT64_MIN)}) {
      SCOPED_TRACE(fmt::format("{} over [{}]", name, extent));
      std::vector<float> bytes(4, -3.0f);
      const long shape[1] = {extent};
      const long strides[1] = {4};
      Tensor view(shape, strides, ElementType::f32, 0,
                  Storage::createExternal(ude::MutableArrayRef<char>(reinterpret_cast<char *>(bytes.data()), 16),
                                          hostDevice, 0));
      const std::string expected = std::string(inputRefusalPrefix) + negativeExtentViewText(0, view.getShape());
      const LogicalResult inPlace = function(view, view);
      EXPECT_FALSE(inPlace.succeeded);
      EXPECT_EQ(inPlace.message, expected);
      // The same view in a second Storage of the buffer.
      Tensor second = view;
      second.storage = Storage::createExternal(ude::MutableArrayRef<char>(reinterpret_cast<char *>(bytes.data()), 16),
                                               hostDevice, 0);
      const LogicalResult beside = function(view, second);
      EXPECT_FALSE(beside.succeeded);
      EXPECT_EQ(beside.message, expected);
      EXPECT_EQ(bytes, std::vector<float>(4, -3.0f));
    }
}

} // namespace
