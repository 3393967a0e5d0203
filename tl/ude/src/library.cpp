#include "ude/library.h"

namespace ude {

std::atomic<bool> librariesEnding{false};

Library::~Library() { librariesEnding.store(true, std::memory_order_release); }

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
