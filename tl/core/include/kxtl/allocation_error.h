#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace kxtl {

// No memory of this system holds 2^40 bytes (maxElementCount as bytes). A
// larger request for one buffer comes from a host's extreme value; it is
// failed without asking the allocator, some of which (the sanitizers') end
// the process on such a request instead of failing it.
inline constexpr std::uint64_t maxAllocationBytes = (std::uint64_t{1} << 40) - 1;

// A working buffer the library cannot have. Thrown beneath the kernels, so
// that no caller of an allocation has to test for it; the invokers turn it
// into a failed result, and a direct caller of a kernel sees the
// std::bad_alloc it is.
class AllocationError : public std::bad_alloc {
public:
  explicit AllocationError(std::string message);
  const char *what() const noexcept override;

private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const std::string> message;
};

// Throws AllocationError "cannot allocate <bytes> bytes of <what>" when bytes
// exceed maxAllocationBytes: for a length from outside that a standard
// container is about to allocate.
void requireAllocatable(std::uint64_t bytes, const char *what);

} // namespace kxtl
