#include "ude/library.h"

#include <cstdlib>

namespace ude {

std::atomic<bool> librariesEnding{false};

namespace {

void markLibrariesEnding() { librariesEnding.store(true, std::memory_order_release); }

} // namespace

void keepLibrariesAtExit() {
  // Registered after the library records (made as the library loads), so
  // run at the exit before their destructors.
  static const bool registered = std::atexit(&markLibrariesEnding) == 0;
  (void)registered;
}

Library::~Library() {
  // At the process's exit the records and the list stay (see
  // KeptAtExitAllocator): a host's thread may still walk them.
  if (librariesEnding.load(std::memory_order_acquire))
    return;
  for (std::unique_ptr<Kernel> &kernel : kernels)
    kernel.reset();
  kernels.clear();
  kernels.shrink_to_fit();
}

KXTL_EXPORT const char *getDispatchKeyName(DispatchKey key) {
  switch (key) {
  case DispatchKey::REFERENCE: return "REFERENCE";
  case DispatchKey::EXTENSION: return "EXTENSION";
  case DispatchKey::CUSTOM: return "CUSTOM";
  case DispatchKey::KXDNN: return "KXDNN";
  case DispatchKey::QVX: return "QVX";
  case DispatchKey::UNKNOWN: return "UNKNOWN";
  case DispatchKey::SPU: return "SPU";
  case DispatchKey::VPU: return "VPU";
  case DispatchKey::DSP: return "DSP";
  }
  return "INVALID_DISPATCH_KEY";
}

} // namespace ude
