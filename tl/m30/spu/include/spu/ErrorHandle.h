#pragma once

// The kernels' argument check: a failed condition prints its report on
// standard output and makes the enclosing function return 1.

namespace spu {

// "Expected <condition> to be true, but got false.  <message> \n"; the
// message is kept for the caller as well.
void reportCheckFailure(const char *condition, const char *message);

// The message of the last check that failed on this thread since the last
// take, or null; taking it forgets it. The record invokers hand it to the
// host beside the error number. Messages are the checks' literals.
const char *takeCheckFailure();

// Keeps the message for the caller as a failed check does, without the
// report line: the VPU kernels' refusals, which print nothing. The message
// must live until it is taken.
void noteCheckFailure(const char *message);

// The status a kernel's type dispatch starts from: still this value after the
// dispatch, no loop took the operands' element types.
constexpr int notDispatched = -1;

} // namespace spu

#define SPU_CHECK(condition, message)                                                                                  \
  do {                                                                                                                 \
    if (!(condition)) {                                                                                                \
      ::spu::reportCheckFailure(#condition, message);                                                                  \
      return 1;                                                                                                        \
    }                                                                                                                  \
  } while (0)

// The CPU builds place the kernels directly in namespace spu.
#define SPU_INLINE_NAMESPACE_BEGIN
#define SPU_INLINE_NAMESPACE_END
