// Einsum's contractions into f16 outputs.
#include "matmul/einsum_contract.h"

namespace kxtl::native {

KXTL_EINSUM_CONTRACTIONS_INTO(ElementType::f16)

} // namespace kxtl::native
