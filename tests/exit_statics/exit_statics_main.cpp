// kx_exit_statics_check --objdump <objdump> --readelf <readelf> --list <file>
// Reads every unit of each library the list names and fails (exit code 1)
// on an object the process's exit or a thread's end destroys that
// kept_at_exit.def does not keep, on a unit it cannot read, on a unit the
// library was linked from that it did not read, and on a row that names
// nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include "exit_statics_check.h"

int main(int argc, char** argv) {
    std::string objdump = "objdump";
    std::string readelf = "readelf";
    std::string list;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--objdump") == 0) {
            objdump = argv[i + 1];
        } else if (std::strcmp(argv[i], "--readelf") == 0) {
            readelf = argv[i + 1];
        } else if (std::strcmp(argv[i], "--list") == 0) {
            list = argv[i + 1];
        } else {
            std::fprintf(stderr, "kx_exit_statics_check: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (list.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: kx_exit_statics_check [--objdump <objdump>] [--readelf <readelf>] --list <file>\n");
        return 2;
    }
    std::string error;
    const std::vector<kx_exit::Library> libraries = kx_exit::ReadLibraries(list, objdump, readelf, &error);
    if (!error.empty()) {
        std::fprintf(stderr, "kx_exit_statics_check: %s\n", error.c_str());
        return 2;
    }
    const kx_exit::Judgement judgement = kx_exit::Judge(libraries, kx_exit::KeptRows());
    for (const std::string& line : judgement.report) std::printf("%s\n", line.c_str());
    for (const std::string& line : judgement.failures) std::printf("FAILED: %s\n", line.c_str());
    std::printf("%zu failures\n", judgement.failures.size());
    return judgement.failures.empty() ? 0 : 1;
}
