// zrt_qvx_monitor: load and memory monitor of the SoC's processing units.
#include <unistd.h>

#include <cstdio>

#include "monitor_app.h"
#include "monitor_option.h"

int main(int argc, char** argv) {
    using namespace vantor::qvx;
    const MonitorOption option = ParseOptions(argc, argv);
    if (!option.valid) return 1;
    // Without a terminal the interactive frames have no size and are never
    // drawn: the run would show nothing, for ever by default.
    if (!option.batch && isatty(STDOUT_FILENO) == 0)
        std::fprintf(stderr,
                     "zrt_qvx_monitor: standard output is not a terminal, so the interactive mode "
                     "shows nothing; -b is the batch mode (plain-text reports)\n");
    if (g_verbose) {
        std::fprintf(stderr, "delay: %u ms\n", option.delay);
        std::fprintf(stderr, "frequency: %u sample/sec\n", option.sample_freq);
        std::fprintf(stderr, "batch mode: %s\n", option.batch ? "true" : "false");
        if (option.iterations != kIterateForever)
            std::fprintf(stderr, "iterator nums: %u\n", option.iterations);
        if (option.duration != 0) std::fprintf(stderr, "duration time: %u sec\n", option.duration);
    }
    int status = 0;
    {
        monitor::MonitorApp app(option);
        if (!app.Init()) {
            status = 1;
        } else {
            app.Run();
        }
    }
    return status;
}
