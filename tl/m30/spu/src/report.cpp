// The two report lines of the SPU kernels, on standard output.
#include <cstdio>

#include "spu/ErrorHandle.h"
#include "spu/Visitor.h"

namespace spu {

void reportCheckFailure(const char *condition, const char *message) {
  std::printf("Expected %s to be true, but got false.  %s \n", condition, message);
  std::fflush(stdout);
}

void reportTypeNotFound() {
  std::printf("run By ElemType failed, type is not found\n");
  std::fflush(stdout);
}

} // namespace spu
