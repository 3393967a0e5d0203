// The walk of the fixed names a DSP client makes or opens: a core's load
// table and its lock file, the monitor's event FIFO it writes into, and the
// channel lock files; in every form, at its start, while it runs (a second
// registration meets what was put there) and at its stop.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "direct_client_ipcf.h"
#include "dsp_loading.h"
#include "fixed_name_walk.h"
#include "qvx/relay/fixed_name.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::dsp {
namespace {

using kx_test::fixed_names::Driver;
using kx_test::fixed_names::kMade;
using kx_test::fixed_names::kNotMade;
using kx_test::fixed_names::Phase;
using qvx::FixedNameId;
using qvx::FixedPath;

std::string DspName(FixedNameId id, pid_t) {
    switch (id) {
        case FixedNameId::kDspLoadingTable:
        case FixedNameId::kDspLoadingLock:
            return FixedPath(id, {0});
        case FixedNameId::kDspChannelLock:
            return FixedPath(id, {0, 0});
        default:
            return FixedPath(id);
    }
}

// Whether the first channel's lock is this process's: its file, of one
// name, is locked by someone when looked at from another descriptor.
bool HoldsFirstChannel(const DirectClientIPCF& client) {
    if (client.channel_index() != 0) return false;
    const std::string path = DspName(FixedNameId::kDspChannelLock, 0);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
    const int probe = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return false;
    const bool held = flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(probe);
    return held;
}

// The first use of the name makes the process's registration (or takes its
// channel); while it runs, a second one meets what was put there; at its
// stop the first lets go. The objects are left unfreed except at the stop:
// the walk looks at the names after the child ends.
int PlayDspClient(FixedNameId id, Phase phase, const std::function<void()>& place) {
    if (id == FixedNameId::kDspChannelLock) {
        if (phase == Phase::kStart) place();
        auto* first = new DirectClientIPCF(0);
        if (phase == Phase::kStart) return HoldsFirstChannel(*first) ? kMade : kNotMade;
        if (!HoldsFirstChannel(*first)) return kx_test::fixed_names::kChildFailed + 3;
        place();
        if (phase == Phase::kStop) {
            delete first;
            return kMade;
        }
        return HoldsFirstChannel(*new DirectClientIPCF(0)) ? kMade : kNotMade;
    }
    // The event FIFO is the monitor's: the client only opens it.
    const bool opener = id == FixedNameId::kDspEvent;
    if (phase == Phase::kStart) place();
    auto* first = new DspLoading(0);
    if (phase == Phase::kStart) return first->registered() || opener ? kMade : kNotMade;
    if (!first->registered()) return kx_test::fixed_names::kChildFailed + 4;
    place();
    first->IncLoading();
    first->DecLoading();
    if (phase == Phase::kStop) {
        delete first;
        return kMade;
    }
    return (new DspLoading(0))->registered() || opener ? kMade : kNotMade;
}

const Driver kDrivers[] = {{qvx::kUserDspClient, "a DSP client", DspName, PlayDspClient}};

void FlushLog() { qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__); }

KX_FIXED_NAME_WALKS(DspFixedNames, kDrivers, FlushLog);

}  // namespace
}  // namespace vantor::dsp
