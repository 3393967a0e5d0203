// The configs of the fast binary records: a call the reference kernel
// refuses is still taken where the fast body computes it.
#include "binary_bodies.h"
#include "config/binary_twin_config.h"
#include "kxtl/qvx/binary.h"

namespace kxtl::qvx {

#define KXTL_QVX_DEFINE_BINARY_CONFIG(name)                                                                            \
  LogicalResult name##Config(Tensor &out, const Tensor &lhs, const Tensor &rhs) {                                      \
    return native::name##TwinConfig(out, lhs, rhs, &name##Computes);                                                   \
  }
KXTL_QVX_BINARY_KERNELS(KXTL_QVX_DEFINE_BINARY_CONFIG)
#undef KXTL_QVX_DEFINE_BINARY_CONFIG

} // namespace kxtl::qvx
