/*
 * Measures NMU load by sampling whether each core is busy. The constructor opens every core and
 * hands StatusMonitor::Run over as the one sampling task; the monitor becomes ready if all opens
 * succeed and there is at least one core.
 */
#include "nmu_monitor.h"

#include <cstdio>

#include "kx_nmu.h"

namespace vantor::qvx {

namespace {
// The driver reports a capability below this while the core runs a task.
constexpr uint32_t kIdleCapability = 64;
}  // namespace

NMUMonitor::NMUMonitor(const MonitorConfig& config,
                       const std::shared_ptr<monitor::WatchTaskRunner>& runner)
    : StatusMonitor(config, runner) {
    cores.count = kx_nmu_core_num();
    cores.handles.assign(cores.count, nullptr);
    cores.opened = true;
    for (uint32_t i = 0; i < cores.count; ++i) {
        if (g_verbose) std::fprintf(stderr, "Start open nmu core %u\n", i);
        // One bit selects the core: core 3 passes 8.
        const int rc = kx_nmu_core_open(&cores.handles[i], 1u << i, 0);
        if (rc != 0) {
            std::fprintf(stderr, "Open NMU core:%u failed, return %d\n", i, rc);
            cores.handles[i] = nullptr;
            cores.opened = false;
            break;
        }
        if (g_verbose) std::fprintf(stderr, "Open nmu core %u success\n", i);
    }
    if (!cores.opened) return;
    if (cores.count == 0) {
        if (g_verbose) std::fprintf(stderr, "NMU get core num is zero\n");
        return;
    }
    SetCoreNum(cores.count);
    SetSamplingTasks({[this] { Run(); }});
    ready.store(true);
}

NMUMonitor::~NMUMonitor() {
    // Joined before the handles close and while IsCoreBusy can still be called on this object; the
    // base destructor would be too late. Stop has to come first, or this waits on a running loop.
    Join();
    for (void* handle : cores.handles) {
        if (handle != nullptr) kx_nmu_core_close(handle);
    }
}

bool NMUMonitor::IsCoreBusy(uint32_t core) {
    uint32_t value = 0;
    kx_nmu_core_cap(core, &value);
    return value < kIdleCapability;
}

}  // namespace vantor::qvx
