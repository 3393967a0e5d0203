// Einsum's contractions into si8 outputs.
#include "matmul/einsum_contract.h"

namespace kxtl::native {

KXTL_EINSUM_CONTRACTIONS_INTO(ElementType::si8)

} // namespace kxtl::native
