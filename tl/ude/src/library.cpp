#include "ude/library.h"

namespace ude {

Library::~Library() {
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
