// The base calls of the m30 TAE post-processing and quantisation-information intrinsics that no record calls.
#include "exported_calls.h"

namespace sweep {

std::vector<ExportedCall> exportedTaeCalls() { return {}; }

} // namespace sweep
