// Einsum's contractions into si16 outputs.
#include "matmul/einsum_contract.h"

namespace kxtl::native {

KXTL_EINSUM_CONTRACTIONS_INTO(ElementType::si16)

} // namespace kxtl::native
