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
// and their ratio. ScatterND and KvCacheUpdate at 4 MiB with the output
// over their first input against a separate output (`.../in_place_vs_separate`);
// ScatterMean likewise with three updates; KvCacheUpdate also over a small
// cache ([1, 2, 8, 4], `KvCacheUpdate/small/...`) and one head of 256
// positions ([1, 1, 256, 4], `KvCacheUpdate/1x256x4/...`), where the call's
// fixed cost decides, in place and into a separate output against the
// older library. A one-element direct call of each fast and reference
// function timed (`Direct<name>/1/...`, `DirectNative<name>/1/...`).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "paired_samples.h"
#include "kxtl/logical_result.h"
#include "kxtl/storage.h"
#include "kxtl/tensor.h"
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

// A cache of KvCacheUpdate: [1, heads, positions, width] f32.
struct CacheShape {
    long heads, positions, width;
};
constexpr CacheShape largeCache{16, 256, 256};
constexpr CacheShape smallCache{2, 8, 4};
// One head of 256 positions of 4 floats: the call's fixed cost beside a
// window of 4 KiB.
constexpr CacheShape oneHeadCache{1, 256, 4};

// A kernel whose output begins as its first input (ScatterND's data,
// KvCacheUpdate's cache), 4 MiB of f32 or a small cache, with the output
// over that input's own view or in a buffer of its own: in place, a call
// writes only what it changes (three updates; the cache's shifted window and
// its new entries).
struct BeginsAsInput {
    const ude::Kernel* kernel = nullptr;
    std::vector<float> data, apart, updates, entries, entriesOut;
    std::vector<std::int64_t> indices;
    long dataShape[4] = {}, dataStrides[4] = {}, smallShape[4] = {}, smallStrides[4] = {};
    long indexShape[2] = {3, 1}, indexStrides[2] = {8, 8};
    std::string reduce = "none";
    std::vector<ude::Value> outputs, inputs;
    std::vector<ude::Value*> outputPointers, inputPointers;

    static ude::Value Of(kxtl::ElementType type, long rank, long* shape, long* strides, const void* data,
                         std::uint64_t bytes) {
        ude::Value value{};
        value.tag = ude::TypeTag::Tensor;
        value.payload[ude::descriptor::elementType] = kxtl::getElementTypeCode(type);
        value.payload[ude::descriptor::rank] = static_cast<std::uint64_t>(rank);
        value.payload[ude::descriptor::shape] = reinterpret_cast<std::uintptr_t>(shape);
        value.payload[ude::descriptor::strides] = reinterpret_cast<std::uintptr_t>(strides);
        value.payload[ude::descriptor::data] = reinterpret_cast<std::uintptr_t>(data);
        value.payload[ude::descriptor::byteSize] = bytes;
        return value;
    }
    static ude::Value Int(long number) {
        ude::Value value{};
        value.tag = ude::TypeTag::Int64;
        std::memcpy(&value.payload[0], &number, sizeof number);
        return value;
    }

    // cache: KvCacheUpdate over a cache of that shape with one new
    // position a head; else ScatterND over [1048576] with three updates, or
    // with mean ScatterMean with three updates along its one axis.
    BeginsAsInput(const ude::Kernel* found, bool cache, bool inPlace, bool mean = false,
                  CacheShape cacheShape = largeCache)
        : kernel(found),
          data(cache ? cacheShape.heads * cacheShape.positions * cacheShape.width : 1L << 20),
          apart(inPlace ? 1 : data.size()) {
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 97) * 0.5f;
        const std::uint64_t bytes = data.size() * sizeof(float);
        if (cache) {
            const long shape[4] = {1, cacheShape.heads, cacheShape.positions, cacheShape.width};
            const long small[4] = {1, cacheShape.heads, 1, cacheShape.width};
            for (int d = 3; d >= 0; --d) {
                dataShape[d] = shape[d];
                smallShape[d] = small[d];
                dataStrides[d] = d == 3 ? 4 : dataStrides[d + 1] * shape[d + 1];
                smallStrides[d] = d == 3 ? 4 : smallStrides[d + 1] * small[d + 1];
            }
            entries.assign(static_cast<std::size_t>(cacheShape.heads * cacheShape.width), 1.0f);
            entriesOut.assign(entries.size(), 0.0f);
            const void* out = inPlace ? static_cast<const void*>(data.data()) : apart.data();
            outputs.push_back(Of(kxtl::ElementType::f32, 4, dataShape, dataStrides, out, bytes));
            outputs.push_back(Of(kxtl::ElementType::f32, 4, smallShape, smallStrides, entriesOut.data(),
                                 entriesOut.size() * sizeof(float)));
            inputs.push_back(Of(kxtl::ElementType::f32, 4, dataShape, dataStrides, data.data(), bytes));
            inputs.push_back(Of(kxtl::ElementType::f32, 4, smallShape, smallStrides, entries.data(),
                                entries.size() * sizeof(float)));
            inputs.push_back(Int(2));
            inputs.push_back(Int(1));
        } else {
            dataShape[0] = static_cast<long>(data.size());
            dataStrides[0] = 4;
            smallShape[0] = 3;
            smallStrides[0] = 4;
            indices = {5, 70000, 1000000};
            updates = {1.0f, 2.0f, 3.0f};
            const void* out = inPlace ? static_cast<const void*>(data.data()) : apart.data();
            outputs.push_back(Of(kxtl::ElementType::f32, 1, dataShape, dataStrides, out, bytes));
            inputs.push_back(Of(kxtl::ElementType::f32, 1, dataShape, dataStrides, data.data(), bytes));
            if (mean) {
                indexShape[0] = 3;
                indexStrides[0] = 8;
                inputs.push_back(Of(kxtl::ElementType::si64, 1, indexShape, indexStrides, indices.data(), 24));
            } else {
                inputs.push_back(Of(kxtl::ElementType::si64, 2, indexShape, indexStrides, indices.data(), 24));
            }
            inputs.push_back(Of(kxtl::ElementType::f32, 1, smallShape, smallStrides, updates.data(), 12));
            if (mean) {
                reduce = "mean";
                inputs.push_back(Int(0));
            }
            ude::Value text{};
            text.tag = ude::TypeTag::Str;
            text.payload[0] = reinterpret_cast<std::uintptr_t>(reduce.data());
            text.payload[1] = reduce.size();
            inputs.push_back(text);
        }
        for (ude::Value& value : outputs) outputPointers.push_back(&value);
        for (ude::Value& value : inputs) inputPointers.push_back(&value);
    }
    BeginsAsInput(const BeginsAsInput&) = delete;
    BeginsAsInput& operator=(const BeginsAsInput&) = delete;

    bool Call() {
        ude::InvokeResult result = kernel->invokeImpl(outputPointers, inputPointers);
        const bool ok = result.success;
        std::free(result.message);
        return ok;
    }
};

// In place against the same call into a separate output, call by call in
// turn; with build old, this library's call against the older's, both in
// place or (inPlace false) both into a separate output.
void RunBeginsAsInput(benchmark::State& state, const char* name, bool cache, bool againstOld, bool mean,
                      CacheShape cacheShape = largeCache, bool inPlaceAgainstOld = true) {
    const ude::Kernel* current = Find(Library::reference, name, kx_bench::Build::current);
    const ude::Kernel* other = Find(Library::reference, name, againstOld ? kx_bench::Build::old : kx_bench::Build::current);
    if (current == nullptr || other == nullptr) {
        state.SkipWithError("no such kernel");
        return;
    }
    BeginsAsInput inPlace(current, cache, !againstOld || inPlaceAgainstOld, mean, cacheShape);
    BeginsAsInput baseline(other, cache, againstOld && inPlaceAgainstOld, mean, cacheShape);
    kx_bench::PairedSamples samples;
    for (auto _ : state) {
        if (!samples.RunPair([&] { return inPlace.Call(); }, [&] { return baseline.Call(); })) {
            state.SkipWithError("the call failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    samples.Report(state, againstOld ? "new" : "in_place", againstOld ? "old" : "separate");
}

// A one-element call of an exported function (a fast one or a reference
// one, of one input or two) as a direct caller makes it, this library's
// against the older one's (the same Tensor layout), separate or in place
// (the output over the first input's own view), batches of 64 calls in
// turn.
// Each side's function by its symbol: the reference functions' headers are
// not the library's installed ones, their symbols are.
template <typename Function, typename... Extra>
void RunDirectNewVsOld(benchmark::State& state, const char* symbol, bool inPlace, Extra... extra) {
    const auto current = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, symbol));
    const auto old = reinterpret_cast<Function>(kx_bench::OldSymbol(symbol));
    if (current == nullptr || old == nullptr) {
        state.SkipWithError("no such function in one of the libraries");
        return;
    }
    float inBytes[1] = {-0.75f};
    float otherBytes[1] = {0.5f};
    float apartBytes[1] = {0.0f};
    const auto over = [](float* element) {
        const long shape[1] = {1};
        const long strides[1] = {4};
        return kxtl::Tensor(shape, strides, kxtl::ElementType::f32, 0,
                            kxtl::Storage::createExternal(
                                ude::MutableArrayRef<char>(reinterpret_cast<char*>(element), sizeof(float)),
                                kxtl::hostDevice, 0));
    };
    kxtl::Tensor in = over(inBytes);
    kxtl::Tensor other = over(otherBytes);
    kxtl::Tensor apart = over(apartBytes);
    kxtl::Tensor& out = inPlace ? in : apart;
    constexpr int batch = 64;
    const auto calls = [&](Function function) {
        return [&, function] {
            bool ok = true;
            for (int i = 0; i < batch && ok; ++i) {
                if constexpr (std::is_invocable_v<Function, kxtl::Tensor&, const kxtl::Tensor&, const kxtl::Tensor&>)
                    ok = function(out, in, other).succeeded;
                else
                    ok = function(out, in, extra...).succeeded;
            }
            return ok;
        };
    };
    auto newCalls = calls(current);
    auto oldCalls = calls(old);
    kx_bench::PairedSamples samples;
    for (auto _ : state) {
        inBytes[0] = -0.75f;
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
    for (const auto& [label, kernel, cache, mean] :
         {std::tuple{"ScatterND", "native::ScatterND", false, false},
          std::tuple{"ScatterMean", "native::ScatterMean", false, true},
          std::tuple{"KvCacheUpdate", "native::KvCacheUpdate", true, false}}) {
        const std::string name = std::string(label) + "/4M/in_place_vs_separate";
        benchmark::RegisterBenchmark(name.c_str(), [kernel, cache, mean](benchmark::State& state) {
            RunBeginsAsInput(state, kernel, cache, false, mean);
        })->Unit(benchmark::kMicrosecond);
        if (old)
            benchmark::RegisterBenchmark((std::string(label) + "/4M/in_place/new_vs_old").c_str(),
                                         [kernel, cache, mean](benchmark::State& state) {
                                             RunBeginsAsInput(state, kernel, cache, true, mean);
                                         })
                ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("KvCacheUpdate/small/in_place_vs_separate", [](benchmark::State& state) {
        RunBeginsAsInput(state, "native::KvCacheUpdate", true, false, false, smallCache);
    })->Unit(benchmark::kMicrosecond);
    if (old)
        for (const auto& [label, shape] : {std::pair{"small", smallCache}, std::pair{"1x256x4", oneHeadCache}})
            for (const bool inPlace : {true, false})
                benchmark::RegisterBenchmark(
                    (std::string("KvCacheUpdate/") + label + (inPlace ? "/in_place" : "/separate") + "/new_vs_old")
                        .c_str(),
                    [shape, inPlace](benchmark::State& state) {
                        RunBeginsAsInput(state, "native::KvCacheUpdate", true, true, false, shape, inPlace);
                    })
                    ->Unit(benchmark::kMicrosecond);
    if (old) {
        // The older library's functions with their attributes fixed alike:
        // the fast ones (`Direct<name>`) and the reference ones
        // (`DirectNative<name>`).
        const auto add = [](const char* label, bool inPlace, auto run) {
            benchmark::RegisterBenchmark(
                (std::string("Direct") + label + "/1/" + (inPlace ? "in_place" : "separate") + "/new_vs_old").c_str(),
                [run, inPlace](benchmark::State& state) { run(state, inPlace); })
                ->Unit(benchmark::kMicrosecond);
        };
        using Unary = kxtl::LogicalResult (*)(kxtl::Tensor&, const kxtl::Tensor&);
        using Binary = kxtl::LogicalResult (*)(kxtl::Tensor&, const kxtl::Tensor&, const kxtl::Tensor&);
        using Slope = kxtl::LogicalResult (*)(kxtl::Tensor&, const kxtl::Tensor&, double);
        using Bounds = kxtl::LogicalResult (*)(kxtl::Tensor&, const kxtl::Tensor&, double, double);
        for (const bool inPlace : {false, true})
            for (const char* family : {"qvx", "native"}) {
                const bool fast = std::string(family) == "qvx";
                const auto name = [fast](const char* label) { return std::string(fast ? "" : "Native") + label; };
                // kxtl::<family>::<name>, its parameters' mangling after.
                const auto symbol = [fast](const char* mangledName, const char* parameters) {
                    return std::string(fast ? "_ZN4kxtl3qvx" : "_ZN4kxtl6native") + mangledName + "ERNS_6TensorERKS1_" +
                           parameters;
                };
                for (const auto& [label, mangled] : {std::pair{"Abs", "3Abs"}, std::pair{"ReLU", "4ReLU"},
                                                     std::pair{"Sigmoid", "7Sigmoid"}})
                    add(name(label).c_str(), inPlace, [s = symbol(mangled, "")](benchmark::State& state, bool p) {
                        RunDirectNewVsOld<Unary>(state, s.c_str(), p);
                    });
                add(name("LeakyReLU").c_str(), inPlace, [s = symbol("9LeakyReLU", "d")](benchmark::State& state, bool p) {
                    RunDirectNewVsOld<Slope>(state, s.c_str(), p, 0.1);
                });
                add(name("ClampF").c_str(), inPlace, [s = symbol("6ClampF", "dd")](benchmark::State& state, bool p) {
                    RunDirectNewVsOld<Bounds>(state, s.c_str(), p, -1.0, 1.0);
                });
                for (const auto& [label, mangled] : {std::pair{"Add", "3Add"}, std::pair{"Mul", "3Mul"}})
                    add(name(label).c_str(), inPlace, [s = symbol(mangled, "S4_")](benchmark::State& state, bool p) {
                        RunDirectNewVsOld<Binary>(state, s.c_str(), p);
                    });
            }
    }
    return kx_bench::RunBenchmarks(argc, argv);
}
