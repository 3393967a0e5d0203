#pragma once

#include <atomic>

namespace vantor::vnlog {

// Marks the calling thread inside a call of the library's that may hold a
// lock a fork's prepare handler takes (locking_calls.def lists the exported
// calls that do), for the scope. A fork on a marked thread, a signal
// handler's, takes none of the fork's locks: the thread would wait for
// itself. Nested scopes count. A depth beside the record's mark, not the
// mark itself: a record made inside such a call (a plug-in's code that
// logs) is written as ever.
class InsideTheLibrary {
  public:
    InsideTheLibrary() {
        Depth().fetch_add(1, std::memory_order_relaxed);
        // Before the scope's first lock, as a handler on this thread sees it.
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~InsideTheLibrary() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        Depth().fetch_sub(1, std::memory_order_relaxed);
    }
    InsideTheLibrary(const InsideTheLibrary&) = delete;
    InsideTheLibrary& operator=(const InsideTheLibrary&) = delete;

    static bool ThisThread() { return Depth().load(std::memory_order_relaxed) > 0; }

  private:
    // The thread's depth: atomic, for a child of clone(CLONE_VM) shares the
    // thread's block with the thread that made it.
    static std::atomic<int>& Depth();
};

}  // namespace vantor::vnlog
