// A host linked to none of the runtime's libraries that opens the log
// library at run time, logs from two threads, closes it, opens it again and
// logs again:
//
//   host_ways_loader <library>
//
// It exits 0 when every step worked, naming the failing step otherwise.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

// The log library's printf entry, as its header declares it; the header is
// not included, which would bring the library with it.
using LogPrintfC = bool (*)(const char*, uint64_t, int32_t, const char*, int, uint64_t,
                            const char*, ...);
constexpr const char* kLogPrintf =
    "_ZN6vantor3qvx13vnlog_wrapper6detail10LogPrintfCEPKcmNS1_8LogLevelES4_imS4_z";
constexpr int32_t kLevelError = 4;

bool Round(const char* path, int round) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::printf("round %d: dlopen: %s\n", round, dlerror());
        return false;
    }
    auto log = reinterpret_cast<LogPrintfC>(dlsym(handle, kLogPrintf));
    if (log == nullptr) {
        std::printf("round %d: no printf entry\n", round);
        return false;
    }
    bool ok = true;
    std::thread threads[2];
    bool thread_ok[2] = {true, true};
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 200; ++i)
                thread_ok[t] = log("loader", 0, kLevelError, __FILE__, __LINE__, 0,
                                   "thread %d record %d", t, i) && thread_ok[t];
        });
    ok = log("loader", 0, kLevelError, __FILE__, __LINE__, 0, "loaded-record round %d", round);
    for (auto& thread : threads) thread.join();
    ok = ok && thread_ok[0] && thread_ok[1];
    if (!ok) std::printf("round %d: a record was refused\n", round);
    if (dlclose(handle) != 0) {
        std::printf("round %d: dlclose: %s\n", round, dlerror());
        return false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: host_ways_loader <library>\n");
        return 2;
    }
    for (int round = 1; round <= 2; ++round)
        if (!Round(argv[1], round)) return 1;
    return 0;
}
