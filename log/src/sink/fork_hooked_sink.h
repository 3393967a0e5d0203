// The base of this library's own sinks: the sink base of the plug-in
// interface, and the fork hooks that only the log core calls, only on these
// sinks. A plug-in's sink derives from BaseSink alone and has none of them.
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
};

}  // namespace vantor::vnlog
