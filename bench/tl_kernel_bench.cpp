// The tensor library's reference kernels as a host runs them: the library
// from UDE_LIBRARY_MAIN, each kernel found by its registration name, its
// config function once, then the timed implementation call alone.
// `tl_kernel_vs_numpy.py` runs this program and numpy on operands of the
// same shapes and distribution and prints the ratios. With an older library
// loaded beside this one (KX_BENCH_OLD_KXTL), each case also runs the two
// libraries' calls in turn, call by call (`.../new_vs_old`): new_ns, old_ns
// and their ratio; the cases at one element give the fixed cost of a call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "kxtl/element_type.h"
#include "kxtl/library_manager.h"
#include "paired_samples.h"
#include "tl_libraries.h"
#include "ude/kernel.h"
#include "ude/library.h"
#include "ude/value.h"

namespace {

using kxtl::ElementType;

// A host-side tensor: extents, byte strides and bytes of its own.
struct HostTensor {
    std::vector<long> shape = std::vector<long>(11, 0);
    std::vector<long> strides = std::vector<long>(11, 0);
    std::vector<unsigned char> bytes;
    ElementType type = ElementType::f32;
    int64_t rank = 0;

    HostTensor() = default;
    explicit HostTensor(std::vector<long> extents, ElementType element = ElementType::f32) : type(element) {
        rank = static_cast<int64_t>(extents.size());
        for (size_t i = 0; i < extents.size(); ++i) shape[i] = extents[i];
        Pack();
    }
    // Packed strides and room for the elements of the shape.
    void Pack() {
        const long width = kxtl::getElementByteWidth(type);
        long size = width;
        for (int64_t i = rank - 1; i >= 0; --i) {
            strides[i] = size;
            size *= shape[i];
        }
        bytes.assign(static_cast<size_t>(size), 0);
    }
    size_t Count() const { return bytes.size() / static_cast<size_t>(kxtl::getElementByteWidth(type)); }
    // f32 elements of a standard normal distribution from a seeded generator:
    // random signs, so that a branch on an element's sign is mispredicted as
    // on real data. The numpy script draws its own values of the same
    // distribution.
    HostTensor& Fill(uint64_t seed) {
        std::mt19937_64 generator(seed);
        std::normal_distribution<float> normal;
        float* values = reinterpret_cast<float*>(bytes.data());
        for (size_t i = 0; i < Count(); ++i) values[i] = normal(generator);
        return *this;
    }
    ude::Value Describe() {
        ude::Value value{};
        value.tag = ude::TypeTag::Tensor;
        value.payload[ude::descriptor::elementType] = kxtl::getElementTypeCode(type);
        value.payload[ude::descriptor::rank] = static_cast<uint64_t>(rank);
        value.payload[ude::descriptor::shape] = reinterpret_cast<uintptr_t>(shape.data());
        value.payload[ude::descriptor::strides] = reinterpret_cast<uintptr_t>(strides.data());
        value.payload[ude::descriptor::data] = bytes.empty() ? 0 : reinterpret_cast<uintptr_t>(bytes.data());
        value.payload[ude::descriptor::byteSize] = bytes.size();
        return value;
    }
};

template <typename T>
ude::Value Scalar(ude::TypeTag tag, T number) {
    ude::Value value{};
    value.tag = tag;
    std::memcpy(&value.payload[0], &number, sizeof number);
    return value;
}
ude::Value Int64(long number) { return Scalar(ude::TypeTag::Int64, number); }
ude::Value Bool(bool flag) { return Scalar(ude::TypeTag::Bool, flag); }
ude::Value Float(float number) { return Scalar(ude::TypeTag::Float, number); }
ude::Value Double(double number) { return Scalar(ude::TypeTag::Double, number); }
template <typename E>
ude::Value Array(ude::TypeTag tag, const std::vector<E>& elements) {
    ude::Value value{};
    value.tag = tag;
    value.payload[0] = reinterpret_cast<uintptr_t>(elements.data());
    value.payload[1] = elements.size() * sizeof(E);
    return value;
}

// One benchmark case: a kernel, its tensor operands and attributes, and the
// element type each output is preset to for its config (invalid: the
// config's choice; one output unless more are listed). The arrays an
// attribute points into live as long as the case.
struct Case {
    std::string name;
    std::string kernel;
    std::vector<HostTensor> tensors;
    std::vector<ElementType> outputs = {ElementType::invalid};
    // The library whose kernel of that name runs.
    kx_bench::Library library = kx_bench::Library::reference;
    std::vector<std::shared_ptr<std::vector<long>>> longArrays;
    std::vector<std::shared_ptr<std::vector<double>>> doubleArrays;
    std::function<std::vector<ude::Value>(Case&)> attributes;

    const std::vector<long>& Longs(std::vector<long> values) {
        longArrays.push_back(std::make_shared<std::vector<long>>(std::move(values)));
        return *longArrays.back();
    }
    const std::vector<double>& Doubles(std::vector<double> values) {
        doubleArrays.push_back(std::make_shared<std::vector<double>>(std::move(values)));
        return *doubleArrays.back();
    }
};



std::string Take(ude::InvokeResult result) {
    std::string message = result.message != nullptr ? result.message : "(no message)";
    std::free(result.message);
    return result.success ? std::string() : message;
}

// A case made ready for one library's kernel: the operands described, the
// outputs as its config sizes them, allocated.
struct Prepared {
    const ude::Kernel* kernel = nullptr;
    std::vector<ude::Value> inputs;
    std::vector<ude::Value*> pointers;
    std::vector<HostTensor> outs;
    std::vector<ude::Value> outValues;
    std::vector<ude::Value*> outputs;
    std::string failure;

    Prepared(const std::shared_ptr<Case>& entry, kx_bench::Build build)
        : kernel(kx_bench::Find(entry->library, entry->kernel, build)) {
        if (kernel == nullptr) {
            failure = "no kernel " + entry->kernel;
            return;
        }
        for (HostTensor& tensor : entry->tensors) inputs.push_back(tensor.Describe());
        for (ude::Value& value : entry->attributes(*entry)) inputs.push_back(value);
        for (ude::Value& input : inputs) pointers.push_back(&input);
        outs.resize(entry->outputs.size());
        for (std::size_t o = 0; o < outs.size(); ++o) {
            outs[o].type = entry->outputs[o];
            outValues.push_back(outs[o].Describe());
        }
        for (ude::Value& value : outValues) outputs.push_back(&value);
        if (std::string refused = Take(kernel->invokeConfig(outputs, pointers)); !refused.empty()) {
            failure = "config: " + refused;
            return;
        }
        for (std::size_t o = 0; o < outs.size(); ++o) {
            outs[o].type = static_cast<ElementType>(outValues[o].payload[ude::descriptor::elementType]);
            outs[o].rank = static_cast<int64_t>(outValues[o].payload[ude::descriptor::rank]);
            outs[o].Pack();
            outValues[o] = outs[o].Describe();
        }
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    bool Call() {
        failure = Take(kernel->invokeImpl(outputs, pointers));
        for (HostTensor& out : outs) benchmark::DoNotOptimize(out.bytes.data());
        benchmark::ClobberMemory();
        return failure.empty();
    }
};

void RunCase(benchmark::State& state, std::shared_ptr<Case> entry) {
    Prepared prepared(entry, kx_bench::Build::current);
    if (!prepared.failure.empty()) {
        state.SkipWithError(prepared.failure.c_str());
        return;
    }
    for (auto _ : state) {
        if (!prepared.Call()) {
            state.SkipWithError(prepared.failure.c_str());
            return;
        }
    }
}

// The case through this library's kernel and the older one's, in turn.
void RunNewVsOld(benchmark::State& state, std::shared_ptr<Case> entry) {
    Prepared current(entry, kx_bench::Build::current);
    Prepared old(entry, kx_bench::Build::old);
    for (const Prepared* side : {&current, &old})
        if (!side->failure.empty()) {
            state.SkipWithError(side->failure.c_str());
            return;
        }
    kx_bench::PairedSamples samples;
    for (auto _ : state) {
        if (!samples.RunPair([&] { return current.Call(); }, [&] { return old.Call(); })) {
            state.SkipWithError((current.failure.empty() ? old.failure : current.failure).c_str());
            return;
        }
    }
    samples.Report(state, "new", "old");
}

// The shapes of every case divided by `divisor` along their large axes (the
// smoke test's small run).
std::vector<std::shared_ptr<Case>> Cases(long divisor) {
    const long n = 1024 / divisor;
    const long big = (1L << 20) / (divisor * divisor);
    std::vector<std::shared_ptr<Case>> cases;
    auto add = [&](std::string name, std::string kernel, std::vector<HostTensor> tensors,
                   std::function<std::vector<ude::Value>(Case&)> attributes = [](Case&) {
                       return std::vector<ude::Value>{};
                   }) {
        auto entry = std::make_shared<Case>();
        entry->name = std::move(name);
        entry->kernel = std::move(kernel);
        entry->tensors = std::move(tensors);
        entry->attributes = std::move(attributes);
        cases.push_back(entry);
    };
    const auto x = [&](std::vector<long> shape, uint64_t seed) { return HostTensor(std::move(shape)).Fill(seed); };

    for (const char* op : {"Add", "Mul", "Greater"}) {
        const std::string kernel = std::string("native::") + op;
        add(std::string(op) + "/1M", kernel, {x({big}, 1), x({big}, 2)});
        add(std::string(op) + "/rows+row", kernel, {x({n, n}, 1), x({n}, 2)});
        add(std::string(op) + "/rows+column", kernel, {x({n, n}, 1), x({n, 1}, 2)});
    }
    add("ReLU", "native::ReLU", {x({n, n}, 1)});
    add("Sigmoid", "native::Sigmoid", {x({n, n}, 1)});
    add("Softmax", "native::Softmax", {x({n, n}, 1)}, [](Case&) { return std::vector<ude::Value>{Int64(-1)}; });
    add("LayerNorm", "native::LayerNorm", {x({n, n}, 1), x({1, n}, 2), x({1, n}, 3)}, [](Case& c) {
        return std::vector<ude::Value>{Array(ude::TypeTag::Int64Array, c.Longs({-1})), Float(1e-5f)};
    });
    for (long axis : {0L, 1L}) {
        for (const char* op : {"ReduceSum", "ReduceMax"}) {
            add(std::string(op) + "/axis" + std::to_string(axis), std::string("native::") + op, {x({n, n}, 1)},
                [axis](Case& c) {
                    return std::vector<ude::Value>{Array(ude::TypeTag::Int64Array, c.Longs({axis})), Bool(false)};
                });
        }
    }
    // The kernels whose checks a call makes, at one element (the fixed cost
    // of a call) and over rows.
    add("Add/1", "native::Add", {x({1}, 1), x({1}, 2)});
    add("Softmax/1", "native::Softmax", {x({1}, 1)}, [](Case&) { return std::vector<ude::Value>{Int64(-1)}; });
    add("MatMul/1", "native::MatMul", {x({1, 1}, 1), x({1, 1}, 2)});
    add("Linear/1", "native::LinearNoBias", {x({1, 1}, 1), x({1, 1}, 2)});
    for (const auto& [label, shape] : {std::pair<const char*, std::vector<long>>{"1", {1}}, {"rows", {n, n}}}) {
        add(std::string("Sort/") + label, "native::Sort", {x(shape, 1)}, [](Case&) {
            return std::vector<ude::Value>{Int64(-1), Bool(false), Bool(true)};
        });
        cases.back()->outputs = {ElementType::invalid, ElementType::invalid};
        add(std::string("TopK/") + label, "native::TopK", {x(shape, 1)}, [k = shape.back() < 8 ? shape.back() : 8](Case&) {
            return std::vector<ude::Value>{Int64(k), Int64(-1), Bool(true), Bool(true)};
        });
        cases.back()->outputs = {ElementType::invalid, ElementType::invalid};
        add(std::string("Cast/") + label, "native::Cast", {x(shape, 1)},
            [](Case&) { return std::vector<ude::Value>{Bool(false)}; });
        cases.back()->outputs = {ElementType::f16};
    }
    add("AvgPool/1", "native::AvgPool", {x({1, 1, 1, 1}, 1)}, [](Case& c) {
        return std::vector<ude::Value>{Array(ude::TypeTag::Int64Array, c.Longs({1, 1})),
                                       Array(ude::TypeTag::Int64Array, c.Longs({1, 1})),
                                       Array(ude::TypeTag::Int64Array, c.Longs({0, 0, 0, 0})),
                                       Array(ude::TypeTag::Int64Array, c.Longs({1, 1})), Bool(false)};
    });
    add("Conv2dTransposeNHWC/1", "native::Conv2dTransposeNHWCNoBias", {x({1, 1, 1, 1}, 1), x({1, 1, 1, 1}, 2)},
        [](Case& c) {
            return std::vector<ude::Value>{Array(ude::TypeTag::Int64Array, c.Longs({1, 1})),
                                           Array(ude::TypeTag::Int64Array, c.Longs({0, 0, 0, 0})),
                                           Array(ude::TypeTag::Int64Array, c.Longs({1, 1})), Int64(1), Bool(false)};
        });
    // A kernel on the vector unit: its launch of 64 lanes through the
    // launch lock, at its shared array's capacity.
    add("VpuMyAdd/4096", "vpu::MyAdd", {x({4096 / divisor}, 1)});
    cases.back()->library = kx_bench::Library::vector;
    add("MatMul/256", "native::MatMul", {x({n / 4, n / 4}, 1), x({n / 4, n / 4}, 2)});
    add("MatMul/1024", "native::MatMul", {x({n, n}, 1), x({n, n}, 2)});
    const long side = 56 / (divisor > 1 ? 4 : 1);
    for (long k : {3L, 1L}) {
        add("Conv2dNHWC/" + std::to_string(k) + "x" + std::to_string(k), "native::Conv2dNHWC",
            {x({1, side, side, 64}, 1), x({64, k, k, 64}, 2), x({64}, 3)}, [k](Case& c) {
                const long p = k / 2;
                return std::vector<ude::Value>{Array(ude::TypeTag::Int64Array, c.Longs({1, 1})),
                                               Array(ude::TypeTag::Int64Array, c.Longs({p, p, p, p})),
                                               Array(ude::TypeTag::Int64Array, c.Longs({1, 1})), Int64(1)};
            });
    }
    add("MaxPool/3x3s2", "native::MaxPool", {x({1, 64, 2 * side, 2 * side}, 1)}, [](Case& c) {
        return std::vector<ude::Value>{Array(ude::TypeTag::Int64Array, c.Longs({3, 3})),
                                       Array(ude::TypeTag::Int64Array, c.Longs({2, 2})),
                                       Array(ude::TypeTag::Int64Array, c.Longs({1, 1, 1, 1})),
                                       Array(ude::TypeTag::Int64Array, c.Longs({1, 1})), Bool(false)};
    });
    add("Transpose", "native::Transpose", {x({n, n}, 1)},
        [](Case& c) { return std::vector<ude::Value>{Array(ude::TypeTag::Int64Array, c.Longs({1, 0}))}; });
    const long height = 1080 / divisor, width = 1920 / divisor;
    add("Resize2dBilinearNHWC/1080p-720p", "native::Resize2dBilinearNHWC", {x({1, height, width, 3}, 1)},
        [height, width](Case& c) {
            // Half-pixel centres: source = 0.25 + 1.5 x target on both axes.
            return std::vector<ude::Value>{Array(ude::TypeTag::DoubleArray, c.Doubles({1.5, 1.5})),
                                           Array(ude::TypeTag::DoubleArray, c.Doubles({0.25, 0.25})),
                                           Bool(false),
                                           Double(0.0),
                                           Array(ude::TypeTag::DoubleArray, c.Doubles({})),
                                           Array(ude::TypeTag::Int64Array, c.Longs({height * 2 / 3, width * 2 / 3}))};
        });
    return cases;
}

// Runs `kernel` (one f32 operand, no attributes) on every float, 2^24 at a
// time, and counts the outputs whose bits differ from element(x). A line on
// stderr per sixteenth: the whole takes minutes.
uint64_t CountMismatches(const std::string& name, float (*element)(float)) {
    const ude::Kernel* kernel = kx_bench::Find(kx_bench::Library::reference, name);
    if (kernel == nullptr) {
        std::fprintf(stderr, "no kernel %s\n", name.c_str());
        return UINT64_MAX;
    }
    const long chunk = 1L << 24;
    HostTensor in({chunk});
    HostTensor out({chunk});
    ude::Value input = in.Describe();
    ude::Value output = out.Describe();
    ude::Value* inputs[] = {&input};
    ude::Value* outputs[] = {&output};
    uint64_t mismatches = 0;
    for (uint64_t base = 0; base < (uint64_t{1} << 32); base += static_cast<uint64_t>(chunk)) {
        uint32_t* bits = reinterpret_cast<uint32_t*>(in.bytes.data());
        for (long i = 0; i < chunk; ++i) bits[i] = static_cast<uint32_t>(base + static_cast<uint64_t>(i));
        if (std::string failure = Take(kernel->invokeImpl(outputs, inputs)); !failure.empty()) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), failure.c_str());
            return UINT64_MAX;
        }
        const float* x = reinterpret_cast<const float*>(in.bytes.data());
        const uint32_t* y = reinterpret_cast<const uint32_t*>(out.bytes.data());
        for (long i = 0; i < chunk; ++i) {
            const float expected = element(x[i]);
            uint32_t expectedBits;
            std::memcpy(&expectedBits, &expected, sizeof expectedBits);
            if (expectedBits != y[i] && ++mismatches <= 10)
                std::fprintf(stderr, "%s: input 0x%08x gave 0x%08x, the maths library 0x%08x\n", name.c_str(), bits[i],
                             y[i], expectedBits);
        }
        const uint64_t done = base + static_cast<uint64_t>(chunk);
        if (done % (uint64_t{1} << 28) == 0) {
            std::fprintf(stderr, "%s: %llu/16 of the floats, %llu mismatches\n", name.c_str(),
                         static_cast<unsigned long long>(done >> 28), static_cast<unsigned long long>(mismatches));
        }
    }
    return mismatches;
}

// --verify-exp: Exp and Sigmoid on all 2^32 floats against the maths
// library's expf, bit for bit.
int VerifyExponentials() {
    const uint64_t exp = CountMismatches("native::Exp", [](float x) { return std::exp(x); });
    const uint64_t sigmoid =
        CountMismatches("native::Sigmoid", [](float x) { return 1.0f / (std::exp(-x) + 1.0f); });
    std::printf("Exp: %llu mismatches, Sigmoid: %llu mismatches, over all 4294967296 floats\n",
                static_cast<unsigned long long>(exp), static_cast<unsigned long long>(sigmoid));
    return exp == 0 && sigmoid == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--verify-exp") == 0) return VerifyExponentials();
    // --divisor=N shrinks every shape (the smoke test runs each case once, small).
    const int divisor = kx_bench::TakeIntFlag(argc, argv, "--divisor=", 1);
    for (const std::shared_ptr<Case>& entry : Cases(divisor)) {
        benchmark::RegisterBenchmark(("Kernel/" + entry->name).c_str(), RunCase, entry)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        if (kx_bench::HasOldLibrary())
            benchmark::RegisterBenchmark(("Kernel/" + entry->name + "/new_vs_old").c_str(), RunNewVsOld, entry)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    }
    return kx_bench::RunBenchmarks(argc, argv);
}
