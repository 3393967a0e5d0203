// The walk of the ISP slot lock files a process takes for its contexts: in
// every form, as a slot is taken, while it is held (the slot given back and
// taken again meets what was put there) and as it is given back.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fixed_name_walk.h"
#include "qvx/relay/fixed_name.h"
#include "vnlog_wrapper/vnlog_wrapper.h"
#include "vp/isp_context.h"

namespace {

using kx_test::fixed_names::Driver;
using kx_test::fixed_names::kMade;
using kx_test::fixed_names::kNotMade;
using kx_test::fixed_names::Phase;
using vantor::qvx::FixedNameId;
using vantor::qvx::vp::ISPChannelManager;

constexpr int32_t kCore = 0;
constexpr int32_t kFirstSlot = 4;

std::string SlotName(FixedNameId id, pid_t) { return vantor::qvx::FixedPath(id, {kCore, kFirstSlot}); }

// The first slot is this process's once its lock is taken; another slot
// taken means the first one's lock was refused.
int PlayIspContext(FixedNameId, Phase phase, const std::function<void()>& place) {
    ISPChannelManager& slots = ISPChannelManager::GetIns();
    if (phase == Phase::kStart) {
        place();
        return slots.TakeSlot(kCore) == kFirstSlot ? kMade : kNotMade;
    }
    if (slots.TakeSlot(kCore) != kFirstSlot) return kx_test::fixed_names::kChildFailed + 3;
    place();
    slots.FreeSlot(kCore, kFirstSlot);
    if (phase == Phase::kStop) return kMade;
    return slots.TakeSlot(kCore) == kFirstSlot ? kMade : kNotMade;
}

const Driver kDrivers[] = {{vantor::qvx::kUserIspContext, "an ISP context", SlotName, PlayIspContext}};

void FlushLog() { vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__); }

KX_FIXED_NAME_WALKS(IspFixedNames, kDrivers, FlushLog);

}  // namespace
