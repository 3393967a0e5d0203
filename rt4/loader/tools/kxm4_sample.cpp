// Writes a sample kxm4 model, or loads a model and prints its graphs.
//
//   rt4_kxm4_sample write <file>   a model with NMU, CPU and DSP nodes
//   rt4_kxm4_sample print <file>   load it through libkxrt4 and list its graphs
#include <cstdio>
#include <cstring>
#include <string>

#include "kxm4_builder.h"
#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_model.h"
#include "model_file.h"

namespace {

constexpr const char* kTool = "rt4_kxm4_sample";

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: rt4_kxm4_sample write <file> | print <file>\n"
                 "  write <file>  write a sample model: graph \"main\" with an NMU node (and its SPU kernel),\n"
                 "                a CPU node and a DSP node\n"
                 "  print <file>  load a kxm4 model through libkxrt4 and list its graphs and nodes\n"
                 "  -h, --help    print this help and exit\n");
}

// What was wrong with the arguments, then the usage.
int Usage(const std::string& wrong) {
    std::fprintf(stderr, "%s: %s\n", kTool, wrong.c_str());
    PrintUsage(stderr);
    return 2;
}

bool IsCommand(const char* argument) { return std::strcmp(argument, "write") == 0 || std::strcmp(argument, "print") == 0; }

// Why the arguments are not "<command> <file>".
std::string WrongArguments(int argc, char** argv) {
    if (argc < 2) return "no command given";
    if (argv[1][0] == '-') return std::string("unknown option ") + argv[1];
    if (!IsCommand(argv[1])) return std::string("unknown command ") + argv[1];
    if (argc < 3) return std::string("no file given to ") + argv[1];
    return "too many arguments";
}

int WriteSample(const char* path) {
    kxrt4_loader::testing::SampleOptions options;
    options.with_spu = options.with_dsp = true;
    options.spu_variables_addressed = true;
    // tarsk-p: a family of several NMU cores, as the NMU driver reports here.
    options.march = 'M' | '3' << 8 | 'P' << 16;
    const auto bytes = kxrt4_loader::testing::SampleModel(options);
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: cannot make the sample model\n", kTool);
        return 1;
    }
    if (const std::string reason = kxrt4_tools::WriteWhole(path, bytes.data(), bytes.size()); !reason.empty()) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", kTool, path, reason.c_str());
        return 1;
    }
    std::printf("wrote %s (%zu bytes)\n", path, bytes.size());
    return 0;
}

const char* NameOf(Kxrt4Status (*get)(Kxrt4ObjectHandle, const char**), Kxrt4ObjectHandle h) {
    const char* name = "";
    return get(h, &name) == KXRT4_STATUS_OK ? name : "?";
}

void PrintVariables(const char* what, Kxrt4ObjectHandle graph, Kxrt4Status (*count)(Kxrt4ObjectHandle, uint64_t*),
                    Kxrt4Status (*at)(Kxrt4ObjectHandle, uint64_t, Kxrt4ObjectHandle*)) {
    uint64_t n = 0;
    count(graph, &n);
    std::printf("  %s:", what);
    for (uint64_t i = 0; i < n; ++i) {
        Kxrt4ObjectHandle v{};
        if (at(graph, i, &v) == KXRT4_STATUS_OK) std::printf(" %s", NameOf(kxrt4VariableGetName, v));
    }
    std::printf("\n");
}

int PrintModel(const char* path) {
    if (const std::string reason = kxrt4_tools::UnreadableFile(path); !reason.empty()) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", kTool, path, reason.c_str());
        return 1;
    }
    // The model's march must match the instance's; read it from the header first.
    Kxrt4ObjectHandle header{};
    if (const Kxrt4Status status = kxrt4KxmHeaderCreateByFilename({}, path, &header); status != KXRT4_STATUS_OK) {
        std::fprintf(stderr, "%s: %s is not a kxm4 model: %s\n", kTool, path,
                     kxrt4_tools::StatusWithCause(status).c_str());
        return 1;
    }
    int32_t march = 0;
    const char* march_name = "";
    kxrt4KxmHeaderGetNmuMarch(header, &march);
    kxrt4KxmHeaderGetNmuMarchName(header, &march_name);
    if (!kxrt4_tools::MakeInstance(march)) {
        std::fprintf(stderr, "%s: cannot make a runtime instance for march %s\n", kTool, march_name);
        kxrt4KxmHeaderDestroy(&header);
        return 1;
    }
    std::printf("model %s, march %s\n", path, march_name);
    kxrt4KxmHeaderDestroy(&header);
    Kxrt4ObjectHandle model{};
    const Kxrt4Status status = kxrt4KxmCreateByFilename({}, path, 0, &model);
    if (status != KXRT4_STATUS_OK) {
        std::fflush(stdout);  // the model line above comes first
        std::fprintf(stderr, "%s: cannot load %s: %s\n", kTool, path, kxrt4_tools::StatusWithCause(status).c_str());
        return 1;
    }
    uint64_t graphs = 0;
    kxrt4KxmGetNumGraphs(model, &graphs);
    for (uint64_t g = 0; g < graphs; ++g) {
        Kxrt4ObjectHandle graph{};
        if (kxrt4KxmGetGraph(model, g, &graph) != KXRT4_STATUS_OK) continue;
        uint64_t nodes = 0;
        kxrt4GraphGetNumNodes(graph, &nodes);
        std::printf("graph %s: %llu nodes\n", NameOf(kxrt4GraphGetName, graph), static_cast<unsigned long long>(nodes));
        PrintVariables("inputs", graph, kxrt4GraphGetNumInputVariables, kxrt4GraphGetInputVariable);
        PrintVariables("outputs", graph, kxrt4GraphGetNumOutputVariables, kxrt4GraphGetOutputVariable);
        for (uint64_t i = 0; i < nodes; ++i) {
            Kxrt4ObjectHandle node{};
            if (kxrt4GraphGetNode(graph, i, &node) != KXRT4_STATUS_OK) continue;
            int32_t category = 0;
            kxrt4NodeGetDeviceCategory(node, &category);
            static const char* const kCategories[] = {"?", "nmu", "cpu", "dsp"};
            std::printf("  node %s (%s)\n", NameOf(kxrt4NodeGetName, node),
                        kCategories[category >= 1 && category <= 3 ? category : 0]);
        }
    }
    kxrt4KxmDestroy(&model);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && kxrt4_tools::IsHelp(argv[1])) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc != 3 || !IsCommand(argv[1])) return Usage(WrongArguments(argc, argv));
    if (!kxrt4_tools::InstallErrorCapture(kTool)) return 1;
    return std::strcmp(argv[1], "write") == 0 ? WriteSample(argv[2]) : PrintModel(argv[2]);
}
