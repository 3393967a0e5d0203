// The base of this library's own sinks: the sink base of the plug-in
// interface, and the fork and switch hooks that only the log core calls,
// only on these sinks. A plug-in's sink derives from BaseSink alone and has none of them.
#pragma once

#include "base_sink.h"

namespace vantor::vnlog {

class ForkHookedSink : public BaseSink {
  public:
    using BaseSink::BaseSink;

    // Around fork: the prepare handler takes every lock the sink's write
    // path holds, so that the child does not inherit one held by a thread it
    // lacks; both parent and child let them go. A lock held across a wait on
    // a device that can stall is not one of them: such a wait is made
    // without a lock. No default: each sink says what its writes hold, and
    // one that does not cannot be built.
    virtual void LockForFork() = 0;
    virtual void UnlockAfterFork() = 0;
    // In the child: records the sink holds unwritten, and its counts of
    // records lost, are the parent's, which writes and reports them.
    virtual void ForgetPendingAfterFork() = 0;
    // Once a bound of the exit passed, the process ending next: writes what
    // the sink holds unwritten where its lock is free at once (the thread
    // whose wait passed may hold it). A sink that holds nothing has nothing
    // to do.
    virtual void FlushIfFree() {}
    // A host asked the sink off while the dispatcher still hands it the
    // records before the switch: it goes on taking them as it is (its
    // settings may change meanwhile, for the next switch-on), until the
    // switch-off is applied.
    virtual void OnSwitchOffAsked() {}
    // A switch-on asked while such a switch-off is pending, applied once the
    // dispatcher reaches it: what can be told before (the sink's own checks,
    // said as its enable says them), so that the call's result tells it.
    virtual bool CanBeSwitchedOn() { return true; }
    // A sink whose switch-off sends what its device holds (seconds, on a
    // slow network) is switched off at once, on the host's thread: the
    // dispatcher and the other sinks never wait for it.
    virtual bool SwitchesOffAtOnce() const { return false; }
    // That switch-off was applied to the records' way only, its device left
    // as it is, a switch-on being asked after it: the sink goes on as on.
    virtual void OnSwitchOffWithdrawn() {}
};

}  // namespace vantor::vnlog
