// The log's JSON configuration file, read through the configuration
// manager's own file path (an in-memory file, rewritten for each input).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config_manager.h"
#include "log_context.h"

using namespace vantor::vnlog;

// Stores each input in one descriptor kept for the whole process, then has a new ConfigManager
// load it by path and hand out its levels, global options and sinks, so no parsed settings carry
// over in the manager.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = [] {
        LogContext::Instance()->SetErrorOutputConsoleEnable(false);
        LogContext::Instance()->SetErrorOutputFunc([](const char*, int) {});
        return memfd_create("log_config", MFD_CLOEXEC);
    }();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Truncation must come first: a 10-byte input after a 100-byte one would otherwise keep 90 old
    // bytes.
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        __builtin_trap();
    ConfigManager manager;
    manager.Load(path);
    std::map<std::string, LogLevel> levels;
    GlobalJsonOptions global;
    std::vector<SinkJsonOptions> sinks;
    manager.GetConfigParams(levels, global, sinks);
    (void)manager.GetCmdControlEnable();
    return 0;
}
