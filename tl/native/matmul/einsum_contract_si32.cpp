// Einsum's contractions into si32 outputs.
#include "matmul/einsum_contract.h"

namespace kxtl::native {

KXTL_EINSUM_CONTRACTIONS_INTO(ElementType::si32)

} // namespace kxtl::native
