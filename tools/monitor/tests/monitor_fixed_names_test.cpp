// The walk of the fixed names the monitor makes or opens: the event FIFO it
// makes, and the lock file and load table of each DSP core it opens; in
// every form, at its start, while it runs (a second FIFO's maker, a scan
// of the cores again) and at its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dsp_monitor.h"
#include "fixed_name_walk.h"
#include "monitor_option.h"
#include "qvx/relay/fixed_name.h"
#include "system_paths.h"
#include "watch_task_runner.h"

namespace vantor::qvx {
namespace {

using kx_test::fixed_names::Driver;
using kx_test::fixed_names::kMade;
using kx_test::fixed_names::kNotMade;
using kx_test::fixed_names::Phase;

std::string MonitorName(FixedNameId id, pid_t) {
    return id == FixedNameId::kDspEvent ? SystemPath(FixedPath(id)) : FixedPath(id, {0});
}

// Whether the FIFO the object made or took is the one at its path.
bool HoldsFifo(const EventFifo& fifo) {
    struct stat held {};
    struct stat named {};
    const std::string path = MonitorName(FixedNameId::kDspEvent, 0);
    return fifo.ReadFd() > 0 && fstat(fifo.ReadFd(), &held) == 0 && lstat(path.c_str(), &named) == 0 &&
           held.st_ino == named.st_ino && S_ISFIFO(named.st_mode) && named.st_nlink == 1;
}

MonitorConfig OneCore() {
    MonitorConfig config;
    config.name = "DSP";
    config.sample_freq = 500;
    config.sample_time = 100;
    config.batch = true;
    config.nodes = {FixedPath(FixedNameId::kDspLoadingTable, {0})};
    return config;
}

// The objects are left unfreed except at the end: the walk looks at the
// names after the child ends.
int PlayMonitor(FixedNameId id, Phase phase, const std::function<void()>& place) {
    g_verbose = true;
    const std::string fifo = MonitorName(FixedNameId::kDspEvent, 0);
    if (id == FixedNameId::kDspEvent) {
        if (phase == Phase::kStart) place();
        auto* first = new EventFifo(fifo);
        if (phase == Phase::kStart) return HoldsFifo(*first) ? kMade : kNotMade;
        if (!HoldsFifo(*first)) return kx_test::fixed_names::kChildFailed + 3;
        place();
        if (phase == Phase::kStop) {
            delete first;
            return kMade;
        }
        return HoldsFifo(*new EventFifo(fifo)) ? kMade : kNotMade;
    }
    // A core's lock file and table: opened by every scan of the cores. The
    // table is looked at under the lock a DSP client made.
    if (id == FixedNameId::kDspLoadingTable) {
        const std::string lock = FixedPath(FixedNameId::kDspLoadingLock, {0});
        const int made = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (made < 0) return kx_test::fixed_names::kChildFailed + 4;
        close(made);
    }
    auto runner = std::make_shared<monitor::WatchTaskRunner>();
    if (phase == Phase::kStart) place();
    auto* monitor = new DSPMonitor(OneCore(), runner);
    if (phase == Phase::kStart) return kMade;
    place();
    if (phase == Phase::kRunning) {
        monitor->UpdateDspProcess(DSPEventMsg{getpid(), 0});
        return kMade;
    }
    delete monitor;
    return kMade;
}

const Driver kDrivers[] = {{kUserMonitor, "the monitor", MonitorName, PlayMonitor}};

KX_FIXED_NAME_WALKS(MonitorFixedNames, kDrivers, nullptr);

}  // namespace
}  // namespace vantor::qvx
