#include "foundation/jit_registration.hpp"

namespace kxrt4_jit {

// The runtime-generated resize kernels join this list when their programs
// can be built; until then a host receives no records.
void register_kernels(Kxrt4JitKernelRegisterFn register_fn) { (void)register_fn; }

}  // namespace kxrt4_jit
