// ReLU and Add over a 1,024-element column of a 64 MiB f32 matrix
// [1024, 16384], written into the next column of the same matrix (in place),
// beside the same call into that column of a second matrix (separate); the
// same over a 4,096-element column of a [4096, 4] matrix, in the cache
// (`.../column_of_4096x4`).
// The columns share no byte, but their address ranges meet: the invoker
// must neither copy the input's 64 MiB span nor list its elements. The two
// sides run call by call in turn (kx_bench::PairedSamples); the ratio of
// their medians and the memory a call of each side takes beyond what the
// process held before it (the peak resident set, reset before an untimed
// call) are reported. With an older library loaded beside this one
// (KX_BENCH_OLD_KXTL), `.../new_vs_old/<side>` runs that side's call in
// this library and in the older one in turn: new_ns, old_ns and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_main.h"
#include "paired_samples.h"
#include "tl_libraries.h"
#include "ude/kernel.h"
#include "ude/value.h"

namespace {

// A host matrix of f32 and its columns as descriptors.
struct HostMatrix {
    long rows;
    long columns;
    std::vector<float> values;
    long shape[1];
    long strides[1];

    HostMatrix(long rowCount, long columnCount, std::uint32_t seed)
        : rows(rowCount), columns(columnCount), values(static_cast<std::size_t>(rowCount * columnCount)),
          shape{rowCount}, strides{columnCount * 4} {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto hash = static_cast<std::uint32_t>(i * 2654435761u + seed);
            values[i] = static_cast<float>(hash >> 8) / 16777216.0f * 8.0f - 4.0f;
        }
    }
    ude::Value Column(long column) {
        return kx_bench::F32Vector(shape, strides, values.data() + column,
                                   (values.size() - static_cast<std::size_t>(column)) * sizeof(float));
    }
};

using kx_bench::Find;
using kx_bench::Library;

// A field of /proc/self/status in KiB, or -1.
long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Resets the peak resident set to the present one; false where the system
// does not allow it.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// One call of the kernel, timed bare; Measure() makes one more, untimed,
// and keeps the KiB its peak resident set rose above the set before it (the
// reads of /proc would otherwise weigh on a call of a few microseconds).
struct Call {
    const ude::Kernel* kernel;
    std::vector<ude::Value> inputs;
    ude::Value output;
    long peakKiB = 0;

    bool operator()() {
        std::vector<ude::Value*> pointers;
        for (ude::Value& value : inputs) pointers.push_back(&value);
        ude::Value* outputs[] = {&output};
        ude::InvokeResult result = kernel->invokeImpl(outputs, pointers);
        const bool ok = result.success;
        std::free(result.message);
        return ok;
    }

    bool Measure() {
        const bool measured = ResetPeak();
        const long before = StatusKiB("VmRSS");
        const bool ok = (*this)();
        if (measured && before >= 0) peakKiB = std::max(peakKiB, StatusKiB("VmHWM") - before);
        return ok;
    }
};

// The two calls in turn, pair by pair, and their medians; false when a
// call failed.
bool TimePairs(benchmark::State& state, Call& subject, Call& baseline, const char* subjectName,
               const char* baselineName) {
    kx_bench::PairedSamples samples;
    for (auto _ : state) {
        if (!samples.RunPair(subject, baseline)) {
            state.SkipWithError("the call failed");
            return false;
        }
        benchmark::ClobberMemory();
    }
    samples.Report(state, subjectName, baselineName);
    return true;
}

// A row's matrices: 1,024 rows of 16,384 floats, 64 MiB each (the argument
// divides the rows' length), or 4,096 rows of 4 (64 KiB, in the cache: the
// calls' element copies decide), as the second argument says.
struct MatrixShape {
    long rows;
    long columns;
};
MatrixShape ShapeOf(const benchmark::State& state) {
    if (state.range(1) != 0) return {4096, 4};
    // At least the three columns the calls use.
    return {1024, std::max(3L, 16384 / state.range(0))};
}

void Run(benchmark::State& state, Library library, const char* name, int operands) {
    const ude::Kernel* kernel = Find(library, name);
    if (kernel == nullptr) {
        state.SkipWithError("no such kernel");
        return;
    }
    const auto [rows, columns] = ShapeOf(state);
    HostMatrix shared(rows, columns, 1), source(rows, columns, 1), target(rows, columns, 2);
    // Columns 0 (and 2) in, column 1 out.
    Call inPlace{kernel, {shared.Column(0)}, shared.Column(1)};
    Call separate{kernel, {source.Column(0)}, target.Column(1)};
    if (operands == 2) {
        inPlace.inputs.push_back(shared.Column(2));
        separate.inputs.push_back(source.Column(2));
    }
    if (!inPlace.Measure() || !separate.Measure()) {
        state.SkipWithError("the call failed");
        return;
    }
    if (!TimePairs(state, inPlace, separate, "in_place", "separate")) return;
    state.counters["in_place_peak_KiB"] = static_cast<double>(inPlace.peakKiB);
    state.counters["separate_peak_KiB"] = static_cast<double>(separate.peakKiB);
}

// One side (in place or separate) in this library and the older one, call
// by call in turn, over the same matrices.
void RunNewVsOld(benchmark::State& state, Library library, const char* name, int operands, bool inPlace) {
    const ude::Kernel* current = Find(library, name, kx_bench::Build::current);
    const ude::Kernel* old = Find(library, name, kx_bench::Build::old);
    if (current == nullptr || old == nullptr) {
        state.SkipWithError("no such kernel");
        return;
    }
    const auto [rows, columns] = ShapeOf(state);
    HostMatrix shared(rows, columns, 1), source(rows, columns, 1), target(rows, columns, 2);
    HostMatrix& input = inPlace ? shared : source;
    HostMatrix& output = inPlace ? shared : target;
    Call newCall{current, {input.Column(0)}, output.Column(1)};
    Call oldCall{old, {input.Column(0)}, output.Column(1)};
    if (operands == 2) {
        newCall.inputs.push_back(input.Column(2));
        oldCall.inputs.push_back(input.Column(2));
    }
    if (!newCall() || !oldCall()) {
        state.SkipWithError("the call failed");
        return;
    }
    TimePairs(state, newCall, oldCall, "new", "old");
}

}  // namespace

int main(int argc, char** argv) {
    const long divisor = kx_bench::TakeIntFlag(argc, argv, "--divisor=", 1);
    struct Row {
        const char* label;
        Library library;
        const char* kernel;
        int operands;
    };
    const Row rows[] = {
        {"ReLU", Library::reference, "native::ReLU", 1},
        {"Add", Library::reference, "native::Add", 2},
        {"FastReLU", Library::fast, "native::ReLU", 1},
    };
    const bool old = kx_bench::HasOldLibrary();
    for (const Row& row : rows)
        for (const bool small : {false, true}) {
            const std::string name = std::string(row.label) + (small ? "/column_of_4096x4" : "/column_of_64MiB");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [row](benchmark::State& state) {
                                             Run(state, row.library, row.kernel, row.operands);
                                         })
                ->Args({divisor, small ? 1 : 0})
                ->Unit(benchmark::kMicrosecond);
            if (!old) continue;
            for (const bool inPlace : {false, true})
                benchmark::RegisterBenchmark((name + "/new_vs_old/" + (inPlace ? "in_place" : "separate")).c_str(),
                                             [row, inPlace](benchmark::State& state) {
                                                 RunNewVsOld(state, row.library, row.kernel, row.operands, inPlace);
                                             })
                    ->Args({divisor, small ? 1 : 0})
                    ->Unit(benchmark::kMicrosecond);
        }
    return kx_bench::RunBenchmarks(argc, argv);
}
