// Einsum's contractions into f32 outputs.
#include "matmul/einsum_contract.h"

namespace kxtl::native {

KXTL_EINSUM_CONTRACTIONS_INTO(ElementType::f32)

} // namespace kxtl::native
