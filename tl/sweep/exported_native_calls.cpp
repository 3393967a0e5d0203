// The base calls of the native, quantisation and korvane functions that no record calls.
#include "exported_calls.h"

namespace sweep {

std::vector<ExportedCall> exportedNativeCalls() { return {}; }

} // namespace sweep
