// The base calls of the m25 and m30 codec intrinsics that no record calls.
#include "exported_calls.h"

namespace sweep {

std::vector<ExportedCall> exportedCodecCalls() { return {}; }

} // namespace sweep
