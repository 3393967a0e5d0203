// Elementwise kernels with the output over the input's own view (in place)
// beside the same call into a separate output: the invoker keeps an
// identical view instead of copying it, so in place should cost no more
// than separate. At 1 element and 4K, also with the output in the input's
// gaps (`.../in_gaps`: every other float of one buffer each), where the
// kernels copy strided elements. Called as a host calls them: the reference library from
// UDE_LIBRARY_MAIN and the fast platform library from its handle, each
// kernel found by its registration name. Each row at 1 element (the fixed
// cost of a call), 4K elements (in the first-level cache, where the loop's
// own code decides) and at 4M (from memory). With an older library loaded
// beside this one (KX_BENCH_OLD_KXTL), each row also runs the two
// libraries' calls in turn, call by call (`.../new_vs_old`): new_ns, old_ns
// and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "paired_samples.h"
#include "tl_libraries.h"
#include "ude/kernel.h"
#include "ude/value.h"

namespace {

// Where a row's output lies: in a buffer of its own, over the first input's
// own view, or in that input's gaps (the input every other float of a
// buffer, the output the floats between: one buffer, no shared byte).
enum class Placement { separate, inPlace, inGaps };

// An f32 vector of a host: its extent, stride and elements, packed or every
// other float of twice as many (gaps).
struct HostVector {
    long shape[1] = {0};
    long strides[1] = {4};
    std::vector<float> values;

    HostVector(long count, std::uint32_t seed, bool gaps = false)
        : strides{gaps ? 8 : 4}, values(static_cast<std::size_t>(gaps ? 2 * count : count)) {
        shape[0] = count;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::uint32_t hash = static_cast<std::uint32_t>(i * 2654435761u + seed);
            values[i] = static_cast<float>(hash >> 8) / 16777216.0f * 8.0f - 4.0f;
        }
    }
    ude::Value Describe() { return kx_bench::F32Vector(shape, strides, values.data(), values.size() * sizeof(float)); }
    // The floats between this vector's elements, of a vector with gaps.
    ude::Value DescribeGaps() {
        return kx_bench::F32Vector(shape, strides, values.data() + 1, (values.size() - 1) * sizeof(float));
    }
};

using kx_bench::Find;
using kx_bench::Library;

// A host's double attribute (LeakyReLU's slope, ClampF's bounds).
ude::Value Double(double number) {
    ude::Value value{};
    value.tag = ude::TypeTag::Double;
    std::memcpy(&value.payload[0], &number, sizeof number);
    return value;
}

// One side of a row: its kernel over its own operands. operands: 1 (ReLU)
// or 2 (Add); attributes: the doubles after them; placement: where fout
// lies beside the first operand. restore: the inputs are set back to their first
// values before each call, outside the timing, in both modes, for a kernel
// whose cost follows its values and whose in-place result is not its input
// (Sigmoid; LeakyReLU, whose repeated products would reach subnormal values).
struct Side {
    const ude::Kernel* kernel = nullptr;
    std::vector<HostVector> inputs;
    HostVector separate;
    std::vector<ude::Value> values;
    ude::Value out{};
    std::vector<ude::Value*> pointers;
    std::vector<std::vector<float>> first;
    bool restore;

    Side(const ude::Kernel* found, long count, int operands, const std::vector<double>& attributes,
         Placement placement, bool restoreInputs)
        : kernel(found), separate(placement == Placement::separate ? count : 1, 7), restore(restoreInputs) {
        for (int i = 0; i < operands; ++i)
            inputs.emplace_back(count, static_cast<std::uint32_t>(i + 1), i == 0 && placement == Placement::inGaps);
        for (HostVector& input : inputs) values.push_back(input.Describe());
        for (double attribute : attributes) values.push_back(Double(attribute));
        out = placement == Placement::inPlace  ? inputs[0].Describe()
              : placement == Placement::inGaps ? inputs[0].DescribeGaps()
                                               : separate.Describe();
        for (ude::Value& value : values) pointers.push_back(&value);
        for (const HostVector& input : inputs) first.push_back(input.values);
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    void Restore() {
        for (std::size_t i = 0; i < inputs.size(); ++i)
            std::memcpy(inputs[i].values.data(), first[i].data(), first[i].size() * sizeof(float));
    }
    bool Call() {
        ude::Value* outputs[] = {&out};
        ude::InvokeResult result = kernel->invokeImpl(outputs, pointers);
        const bool ok = result.success;
        std::free(result.message);
        return ok;
    }
};

struct RowSetup {
    Library library;
    const char* kernel;
    int operands;
    std::vector<double> attributes;
    Placement placement;
    bool restore;
};

void Run(benchmark::State& state, const RowSetup& row) {
    const ude::Kernel* kernel = Find(row.library, row.kernel);
    if (kernel == nullptr) {
        state.SkipWithError("no such kernel");
        return;
    }
    const long count = state.range(0);
    Side side(kernel, count, row.operands, row.attributes, row.placement, row.restore);
    for (auto _ : state) {
        if (side.restore) {
            state.PauseTiming();
            side.Restore();
            state.ResumeTiming();
        }
        if (!side.Call()) {
            state.SkipWithError("the call failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * count * static_cast<std::int64_t>(sizeof(float)) *
                            (row.operands + 1));
}

// The same row in this library and the older one, call by call in turn; a
// side's sample is a batch of calls where one call is too short to time.
void RunNewVsOld(benchmark::State& state, const RowSetup& row) {
    const ude::Kernel* current = Find(row.library, row.kernel, kx_bench::Build::current);
    const ude::Kernel* old = Find(row.library, row.kernel, kx_bench::Build::old);
    if (current == nullptr || old == nullptr) {
        state.SkipWithError("no such kernel");
        return;
    }
    const long count = state.range(0);
    const int batch = count < 64 ? 64 : 1;
    Side newSide(current, count, row.operands, row.attributes, row.placement, row.restore);
    Side oldSide(old, count, row.operands, row.attributes, row.placement, row.restore);
    // Restored outside the timing, before each side's sample.
    const auto timed = [batch](Side& side) {
        return [&side, batch] {
            bool ok = true;
            for (int i = 0; i < batch && ok; ++i) ok = side.Call();
            return ok;
        };
    };
    auto newCalls = timed(newSide);
    auto oldCalls = timed(oldSide);
    kx_bench::PairedSamples samples;
    for (auto _ : state) {
        if (row.restore) {
            newSide.Restore();
            oldSide.Restore();
        }
        if (!samples.RunPair(newCalls, oldCalls)) {
            state.SkipWithError("the call failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    samples.Report(state, "new", "old");
    state.counters["calls_per_sample"] = batch;
}

}  // namespace

int main(int argc, char** argv) {
    const long divisor = kx_bench::TakeIntFlag(argc, argv, "--divisor=", 1);
    struct Row {
        const char* label;
        Library library;
        const char* kernel;
        int operands;
        std::vector<double> attributes;
        bool restore;
    };
    const Row rows[] = {
        {"ReLU", Library::reference, "native::ReLU", 1, {}, false},
        {"Add", Library::reference, "native::Add", 2, {}, false},
        {"Mul", Library::reference, "native::Mul", 2, {}, false},
        {"FastReLU", Library::fast, "native::ReLU", 1, {}, false},
        {"FastSigmoid", Library::fast, "native::Sigmoid", 1, {}, true},
        {"FastAbs", Library::fast, "native::Abs", 1, {}, false},
        {"FastLeakyReLU", Library::fast, "native::LeakyReLU", 1, {0.1}, true},
        {"FastClampF", Library::fast, "native::ClampF", 1, {-1.0, 1.0}, false},
        {"FastAdd", Library::fast, "native::Add", 2, {}, false},
        {"FastMul", Library::fast, "native::Mul", 2, {}, false},
    };
    const bool old = kx_bench::HasOldLibrary();
    for (const auto& [size, count] : {std::pair{"1", 1L}, std::pair{"4K", 4096L}, std::pair{"4M", 4L << 20}})
        for (const Placement placement : {Placement::separate, Placement::inPlace, Placement::inGaps}) {
            // The gaps' element copies are costs of a call in the cache.
            if (placement == Placement::inGaps && count > 4096) continue;
            const char* where = placement == Placement::inPlace  ? "in_place"
                                : placement == Placement::inGaps ? "in_gaps"
                                                                 : "separate";
            for (const Row& row : rows) {
                const RowSetup setup{row.library, row.kernel, row.operands, row.attributes, placement, row.restore};
                const std::string name = std::string(row.label) + "/" + size + "/" + where;
                const long elements = std::max(1L, count / divisor);
                benchmark::RegisterBenchmark(name.c_str(), [setup](benchmark::State& state) { Run(state, setup); })
                    ->Arg(elements)
                    ->Unit(benchmark::kMicrosecond);
                if (old)
                    benchmark::RegisterBenchmark((name + "/new_vs_old").c_str(),
                                                 [setup](benchmark::State& state) { RunNewVsOld(state, setup); })
                        ->Arg(elements)
                        ->Unit(benchmark::kMicrosecond);
            }
        }
    return kx_bench::RunBenchmarks(argc, argv);
}
