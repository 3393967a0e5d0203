/*
 * Keeps the stable sort's buffer allocator in one atomic pointer shared by all threads, swapped by
 * the setter and loaded for each request.
 */
#include <atomic>

#include "sort/row_sorts.h"

namespace kxtl::native::sort {
namespace {

void *allocateWithNew(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }

std::atomic<BufferAllocator> currentAllocator{&allocateWithNew};

} // namespace

BufferAllocator setSortBufferAllocator(BufferAllocator allocator) {
  // Null reinstates the default, so the stored pointer is never null and allocateSortBuffer calls
  // it unchecked.
  return currentAllocator.exchange(allocator != nullptr ? allocator : &allocateWithNew);
}

void *allocateSortBuffer(std::size_t bytes) { return currentAllocator.load()(bytes); }

} // namespace kxtl::native::sort
