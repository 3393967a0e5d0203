// The base calls of the m25 elementwise and m30 VAE intrinsics that no record calls.
#include "exported_calls.h"

namespace sweep {

std::vector<ExportedCall> exportedEltCalls() { return {}; }

} // namespace sweep
