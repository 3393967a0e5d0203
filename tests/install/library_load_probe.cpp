// A host that links none of the runtime's libraries and loads one at run
// time, as a plug-in host or a language binding does:
//
//   library_load_probe <library> <local|global> <call> <symbol>
//
// It opens the library with RTLD_NOW, makes the call through <symbol>, closes
// it, opens it again and makes the call again. <call> is "log" (a record
// through the log library's printf entry, which the library brings), "text"
// (a C string the library exports) or "static_text" (one of rt4's texts). It
// prints one line per step and exits 0 when every step worked.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The log library's printf entry and its levels, as its header declares them;
// the probe must not include the runtime's headers, which would bring their
// inline code and their libraries with them.
using LogPrintfC = bool (*)(const char*, uint64_t, int32_t, const char*, int, uint64_t, const char*, ...);
constexpr int32_t kLevelError = 4;

bool Call(void* handle, const char* call, const char* symbol, int round) {
    void* entry = dlsym(handle, symbol);
    if (entry == nullptr) {
        std::printf("no symbol %s: %s\n", symbol, dlerror());
        return false;
    }
    if (std::strcmp(call, "log") == 0) {
        auto log = reinterpret_cast<LogPrintfC>(entry);
        // A record at the error level reaches the console at the default
        // settings; the position id 0 exempts it from the rate limits.
        if (!log("load_probe", 0, kLevelError, __FILE__, __LINE__, 0, "loaded-record round %d", round)) {
            std::printf("the record was refused\n");
            return false;
        }
        return true;
    }
    if (std::strcmp(call, "text") == 0) {
        const char* text = *static_cast<const char* const*>(entry);
        if (text == nullptr || text[0] == '\0') {
            std::printf("%s is empty\n", symbol);
            return false;
        }
        std::printf("%s %s\n", symbol, text);
        return true;
    }
    if (std::strcmp(call, "static_text") == 0) {
        // rt4's texts carry their length: {const char* data; uint64_t length}.
        struct StaticText {
            const char* data;
            uint64_t length;
        };
        const auto* text = static_cast<const StaticText*>(entry);
        if (text->data == nullptr || text->length == 0) {
            std::printf("%s is empty\n", symbol);
            return false;
        }
        std::printf("%s %.*s\n", symbol, static_cast<int>(text->length), text->data);
        return true;
    }
    std::printf("unknown call %s\n", call);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: library_load_probe <library> <local|global> <call> <symbol>\n");
        return 2;
    }
    // Whole lines, beside the log library's own writes to the same output.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int scope = std::strcmp(argv[2], "global") == 0 ? RTLD_GLOBAL : RTLD_LOCAL;
    for (int round = 1; round <= 2; ++round) {
        void* handle = dlopen(argv[1], RTLD_NOW | scope);
        if (handle == nullptr) {
            std::printf("dlopen failed: %s\n", dlerror());
            return 1;
        }
        std::printf("opened round %d\n", round);
        if (!Call(handle, argv[3], argv[4], round)) return 1;
        if (dlclose(handle) != 0) {
            std::printf("dlclose failed: %s\n", dlerror());
            return 1;
        }
        std::printf("closed round %d\n", round);
    }
    return 0;
}
