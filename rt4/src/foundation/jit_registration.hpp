// Registration of the runtime's JIT kernels with a host's kernel registry.
#pragma once

#include "kxrt4/kxrt4_instance.h"

namespace kxrt4_jit {
// Calls the host's function once per JIT kernel record, before it returns.
void register_kernels(Kxrt4JitKernelRegisterFn register_fn);
}  // namespace kxrt4_jit
