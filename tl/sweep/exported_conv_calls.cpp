// The base calls of m25 convolution intrinsics and the TAE forwarders to them that no record calls.
#include "exported_calls.h"

namespace sweep {

std::vector<ExportedCall> exportedConvCalls() { return {}; }

} // namespace sweep
