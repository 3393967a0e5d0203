#pragma once

// The sweep program's operator new, counted and made to fail on request:
// a writer's call is made once with each of its allocations failing in
// turn. Only one source file of a program defines the operators
// (failing_allocation.cpp), and only tl_sweep_direct links it.
namespace sweep {

// While a window is open, the program's allocations through operator new
// are counted (on every thread), and the one numbered failing (from 1; 0:
// none) fails: the throwing forms throw std::bad_alloc, the others return
// null. Windows do not nest.
class AllocationWindow {
public:
  explicit AllocationWindow(long failing);
  ~AllocationWindow();
  AllocationWindow(const AllocationWindow &) = delete;
  AllocationWindow &operator=(const AllocationWindow &) = delete;
  // The allocations counted since the window opened.
  long counted() const;
  // Whether the failing allocation was reached.
  bool failed() const;
};

} // namespace sweep
