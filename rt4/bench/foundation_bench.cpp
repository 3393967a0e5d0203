// Speed of the runtime foundation's hot paths: checksums over sections, the
// settings on frequent paths, map-info lookups and log delivery.
#include <benchmark/benchmark.h>

#include <kx_nmu.h>

#include <vector>

#include "foundation/checksum.hpp"
#include "foundation/env_config.hpp"
#include "foundation/log.hpp"
#include "foundation/logger.hpp"
#include "foundation/nmu_memory.hpp"

namespace {

void BM_Crc32c(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats; index 9 gives
    // 279, stored as 23.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state) benchmark::DoNotOptimize(kxrt4::crc32c(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32c)->Arg(4096)->Arg(1 << 20);

// The table form, where the processor has no CRC-32C instruction.
void BM_Crc32cTable(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state) {
        // Reset in each iteration, so every pass computes the same checksum over the same bytes.
        uint32_t crc = 0;
        kxrt4::crc32c_table_update(&crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32cTable)->Arg(4096)->Arg(1 << 20);

void BM_EnvConfigGet(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(&kxrt4::EnvConfig::Get());
}
BENCHMARK(BM_EnvConfigGet);

void BM_MapInfoLookup(benchmark::State& state) {
    const kxrt4_mem::MapInfoItem items[] = {{0x1000, 0x2000, 0}, {0x1000, 0x3000, 1}};
    // 1024 blocks of 0x8000 bytes, one every 0x10000, so a gap as long as the block follows each.
    for (uint64_t i = 0; i < 1024; ++i) kxrt4_mem::map_info_insert(0x100000 + i * 0x10000, 0x8000, items);
    const uint32_t cores[] = {1};
    uint64_t address = 0x100000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kxrt4_mem::map_info_lookup(address + 0x40, cores));
        // The base is still in address when the remainder is taken, so each step moves 0x110000,
        // or 17 blocks: 0x100000, 0x210000, 0x320000. As 17 and 1024 share no factor, the walk
        // visits every block before repeating, and the added 0x40 stays inside the block.
        address = 0x100000 + ((address + 0x10000) % (1024 * 0x10000));
    }
}
BENCHMARK(BM_MapInfoLookup);

// A sink that does no work, so the timings show the logger's own cost.
int64_t drop(const char*, size_t, const char*, uint32_t, uint64_t, uint64_t, uint64_t, void*) {
    return 0;
}

void BM_LogRecord(benchmark::State& state) {
    kxrt4::Kxrt4Logger logger(kxrt4::LogFilter::Warn, &drop, nullptr);
    kxrt4::Kxrt4Logger::Install(logger);
    for (auto _ : state) KXRT4_LOG_WARN("bench", "record {}", 42);
}
BENCHMARK(BM_LogRecord);

// An info record against a Warn filter, to set beside BM_LogRecord for the cost of a record below
// the threshold.
void BM_LogRecordFiltered(benchmark::State& state) {
    kxrt4::Kxrt4Logger logger(kxrt4::LogFilter::Warn, &drop, nullptr);
    kxrt4::Kxrt4Logger::Install(logger);
    for (auto _ : state) KXRT4_LOG_INFO("bench", "record {}", 42);
}
BENCHMARK(BM_LogRecordFiltered);

}  // namespace

BENCHMARK_MAIN();
