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
    // switch-off is made.
    virtual void OnSwitchOffAsked() {}
    // A switch-on asked while such a switch-off is pending: what can be
    // told before (the sink's own checks, said as its enable says them), so
    // that the call's result tells it.
    virtual bool CanBeSwitchedOn() { return true; }
    // That switch-off will not close the device, a switch-on being asked
    // after it: the sink goes on as on.
    virtual void OnSwitchOffWithdrawn() {}
    // Whether the device the pending switch-off leaves open is no longer
    // the one a switch-on is to open (a file moved or deleted by the host).
    virtual bool NeedsReopen() { return false; }
    // On the switch-on's thread: the device for the records after it, made
    // now (a file at the sink's name), taken up by the thread that hands
    // records on where the switch-off stands; null where the sink makes
    // none (opened there, as an enable does). failed set where the device
    // could not be made, the error number and message saying why.
    virtual void* PrepareReopen(bool& failed) {
        failed = false;
        return nullptr;
    }
    // There: the device closed and the prepared one taken up; false where it
    // could not be.
    virtual bool TakeUpPrepared(void*) { return false; }
    // A prepared device no change takes up.
    virtual void DropPrepared(void*) {}
    // The switch-off made there, as a close that waits for nothing: true
    // where the sink began it (a send queue that goes out on the sink's own
    // thread), to be finished by its next enable or disable.
    virtual bool BeginSwitchOff() { return false; }
    // Finishes a switch-off so begun, if any (waiting for what it sends).
    virtual void FinishSwitchOff() {}
};

}  // namespace vantor::vnlog
