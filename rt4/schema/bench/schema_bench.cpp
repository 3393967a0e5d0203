// Speed of verifying and reading model information, and the allocations a
// successful verification makes (there should be none).
#include <benchmark/benchmark.h>

#include <vector>

#include "kxrt4_fb/kxm_info.h"
#include "kxrt4_fb/testing/model_info_builder.h"

#include "counting_allocator.h"

namespace {

using namespace kxrt4_fb::kxm_4fb;

// A model of `nodes` NMU nodes with four register values each.
std::vector<uint8_t> Model(size_t nodes) {
  kxrt4_fb::testkit::ModelInfoBuilder b;
  auto& tb = b.builder();
  // All nodes refer to this one memspace, so the model grows by nodes and registers alone.
  const auto memspace = b.AddMemspace({.usage = MemspaceUsage::Temporary, .size = 4096});
  for (size_t i = 0; i < nodes; ++i) {
    std::vector<kxrt4_fb::Ref<AcuRegisterInfo>> gprs;
    for (uint32_t r = 0; r < 4; ++r) {
      // Offsets are 0, 64, 128 and 192, so the registers of one node add up to 384.
      const auto value = RegisterMemspace::Build(tb, {.value = memspace, .offset = 64 * r});
      gprs.push_back(AcuRegisterInfo::Build(tb, {.index = r, .value_type = RegisterValue::memspace, .value = value}));
    }
    const auto acu = AcuFunccall::Build(
        tb, {.core_id = 0, .gprs = tb.CreateTableVector(std::span<const kxrt4_fb::Ref<AcuRegisterInfo>>(gprs))});
    const auto nmu = NmuDeviceInfo::Build(tb, {.acus = b.Tables({acu})});
    b.AddNode({.memspaces = b.Structs({memspace}), .device_info_type = DeviceInfo::nmu, .device_info = nmu});
  }
  return std::move(b.Finish()).value().kxm_info;
}

void BM_VerifyModelInfo(benchmark::State& state) {
  const auto bytes = Model(static_cast<size_t>(state.range(0)));
  size_t allocations = 0;
  for (auto _ : state) {
    // The counter is read inside the loop, right around one verification, so allocations of the
    // benchmark library between iterations stay out of the sum.
    const size_t before = AllocationCount();
    kxrt4_fb::Verifier verifier(bytes);
    size_t root = 0;
    auto status = verifier.Root(KxmInfo::Desc(), &root);
    // Keeps the compiler from dropping a verification whose result is otherwise unused.
    benchmark::DoNotOptimize(status);
    allocations += AllocationCount() - before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["allocations_per_verification"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}
// A small and a large model show whether the throughput holds as the number of nodes grows.
BENCHMARK(BM_VerifyModelInfo)->Arg(16)->Arg(4096);

// Verification runs once, before the timed loop, so the time is that of the accessors. Results are
// dereferenced without checks, which relies on Model having set every field read here.
void BM_ReadRegisterValues(benchmark::State& state) {
  const auto bytes = Model(static_cast<size_t>(state.range(0)));
  const auto root = *KxmInfo::VerifyRoot(bytes);
  for (auto _ : state) {
    // For 4096 nodes the sum is 4096 * 384 = 1572864.
    int64_t sum = 0;
    const auto nodes = *root.nodes();
    for (const NodeInfo node : nodes) {
      const auto acus = *node.device_info_as_nmu()->acus();
      for (const AcuFunccall acu : acus) {
        const auto gprs = *acu.gprs();
        for (const AcuRegisterInfo gpr : gprs) sum += gpr.value_as_memspace()->offset();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReadRegisterValues)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
