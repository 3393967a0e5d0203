#include "candidates.h"

namespace sweep {

std::vector<CallSpec> writtenBaseCalls(const Record &record) {
  (void)record;
  return {};
}

} // namespace sweep
