// Instances of the channel max reduction for the float outputs; kept out
// of unity batches so that the two instance files compile side by side.
#include "reduce_max_kernel.h"

namespace kxtl::m30::intrinsic::vae {

#define KXTL_VAE_MAX_INSTANCE_0(out, in)
#define KXTL_VAE_MAX_INSTANCE_1(out, in) template void runReduceMax<ElementType::out, ElementType::in>(const ReduceMaxCall &);
#define KXTL_VAE_MAX_PAIR(file, out, in) KXTL_VAE_MAX_INSTANCE_##file(out, in)
#include "reduce_max_pairs.def"

} // namespace kxtl::m30::intrinsic::vae
