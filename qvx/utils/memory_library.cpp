#include "utils/memory_library.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// Made before any code runs, so that the library's load, which opens the
// memory library, may call through it.
constinit SharedForkLock memory_library_lock;

}  // namespace

SharedForkLock& MemoryLibraryLock() { return memory_library_lock; }

void TakeForForkMemoryLibrary() { memory_library_lock.TakeForFork(); }
void InChildAfterForkMemoryLibrary() { memory_library_lock.ForgetHoldersInChild(); }

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
