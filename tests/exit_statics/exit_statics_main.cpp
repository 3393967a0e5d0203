// kx_exit_statics_check --objdump <objdump> --readelf <readelf> --list <file>
//                       [--without-debug-information]
// Reads every unit of each library the list names and fails (exit code 1)
// on an object the process's exit or a thread's end destroys, or a
// function they run, that kept_at_exit.def does not keep, on a unit it
// cannot read, on a unit the library was linked from that it did not read,
// and on a row that names nothing. Where the tools or the code are not
// those it reads (another objdump, another machine's code), or the tree is
// built without debug information (--without-debug-information) and a
// library holds none, it says so and is skipped (exit code 77), unless it
// failed on what it read.
#include <cstdio>
#include <cstring>
#include <string>

#include "exit_statics_check.h"

namespace {

constexpr int kSkipped = 77;

}  // namespace

int main(int argc, char** argv) {
    std::string objdump = "objdump";
    std::string readelf = "readelf";
    std::string list;
    bool without_debug_information = false;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without-debug-information") == 0) {
            without_debug_information = true;
        } else if (i + 1 >= argc) {
            usage = true;
        } else if (std::strcmp(argv[i], "--objdump") == 0) {
            objdump = argv[++i];
        } else if (std::strcmp(argv[i], "--readelf") == 0) {
            readelf = argv[++i];
        } else if (std::strcmp(argv[i], "--list") == 0) {
            list = argv[++i];
        } else {
            std::fprintf(stderr, "kx_exit_statics_check: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (list.empty() || usage) {
        std::fprintf(stderr,
                     "usage: kx_exit_statics_check [--objdump <objdump>] [--readelf <readelf>] --list <file> "
                     "[--without-debug-information]\n");
        return 2;
    }
    if (const std::string why = kx_exit::ToolsNotRead(objdump, readelf); !why.empty()) {
        std::printf("kx_exit_statics_check: skipped: %s\n", why.c_str());
        return kSkipped;
    }
    std::string error;
    const std::vector<kx_exit::Library> libraries = kx_exit::ReadLibraries(list, objdump, readelf, &error);
    if (!error.empty()) {
        std::fprintf(stderr, "kx_exit_statics_check: %s\n", error.c_str());
        return 2;
    }
    const kx_exit::Judgement judgement = kx_exit::Judge(libraries, kx_exit::KeptRows(), without_debug_information);
    for (const std::string& line : judgement.report) std::printf("%s\n", line.c_str());
    for (const std::string& line : judgement.failures) std::printf("FAILED: %s\n", line.c_str());
    for (const std::string& line : judgement.skipped) std::printf("NOT READ: %s\n", line.c_str());
    std::printf("%zu failures\n", judgement.failures.size());
    if (!judgement.failures.empty()) return 1;
    if (!judgement.skipped.empty()) {
        std::printf("kx_exit_statics_check: skipped: %zu of what the libraries were built from could not be read "
                    "here (above)\n",
                    judgement.skipped.size());
        return kSkipped;
    }
    return 0;
}
