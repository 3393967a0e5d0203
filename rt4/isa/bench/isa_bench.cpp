// Costs of building and checking instruction words: a word is a few bit
// operations, and validity looks at the formats of one opcode only.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kxrt4_isa/nmu_formats.hpp"

namespace {

using namespace kxrt4_isa;

// The word that ends a load step, as the load generator fills it.
void BM_BuildLoadWord(benchmark::State& state) {
    int64_t offset = 0;
    for (auto _ : state) {
        NmuInst word = Load_15::template_word();
        bool ok = Load_15::set_bits_0_26(word, offset).ok();
        Load_15::set_bits_32_33(word, 1);
        ok &= Load_15::set_bits_34_36(word, 6).ok();
        Load_15::set_bits_38_40(word, 5);
        Load_15::set_bits_50_51(word, 2);
        word.set_unit(8);
        word.set_flag(true);
        benchmark::DoNotOptimize(word);
        benchmark::DoNotOptimize(ok);
        offset = (offset + 32) & 0x7FFFFFE0;
    }
}
BENCHMARK(BM_BuildLoadWord);

// A refused value: the only path that makes an error value.
void BM_RefusedSetter(benchmark::State& state) {
    NmuInst word = Any_01::template_word();
    for (auto _ : state) {
        InstStatus status = Any_01::set_bits_16_31(word, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_RefusedSetter);

std::vector<NmuInst> all_templates() {
    std::vector<NmuInst> words;
    for (const FormatSpec& format : kFormats) words.emplace_back(format.template_word);
    return words;
}

void BM_IsValid(benchmark::State& state) {
    const std::vector<NmuInst> words = all_templates();
    for (auto _ : state) {
        for (NmuInst word : words) benchmark::DoNotOptimize(is_valid(word));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_IsValid);

void BM_FromWordOfItsFormat(benchmark::State& state) {
    const std::vector<NmuInst> words = all_templates();
    for (auto _ : state) {
        for (size_t i = 0; i < words.size(); ++i) {
            benchmark::DoNotOptimize(from_word_as(kFormats[i].id, words[i]));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_FromWordOfItsFormat);

}  // namespace

BENCHMARK_MAIN();
