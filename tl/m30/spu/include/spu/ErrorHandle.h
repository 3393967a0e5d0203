#pragma once

// The kernels' argument check: a failed condition prints its report on
// standard output and makes the enclosing function return 1.

namespace spu {

// "Expected <condition> to be true, but got false.  <message> \n"; the
// message is kept for the caller as well.
void reportCheckFailure(const char *condition, const char *message);

// The message of the last check that failed on this thread since the last
// take, or null; taking it forgets it. The record invokers hand it to the
// host beside the error number. Messages are the checks' literals, or
// the buffer a check naming counts formats.
const char *takeCheckFailure();

// As reportCheckFailure, with a message that names two counts: format holds
// two %lld, formatted into a buffer of the calling thread that the next
// such failure on it reuses.
void reportCountCheckFailure(const char *condition, const char *format, long long first, long long second);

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

// SPU_CHECK with a message naming two counts (see reportCountCheckFailure).
#define SPU_CHECK_COUNTS(condition, format, first, second)                                                            \
  do {                                                                                                                 \
    if (!(condition)) {                                                                                                \
      ::spu::reportCountCheckFailure(#condition, format, static_cast<long long>(first),                                \
                                     static_cast<long long>(second));                                                  \
      return 1;                                                                                                        \
    }                                                                                                                  \
  } while (0)

// The CPU builds place the kernels directly in namespace spu.
#define SPU_INLINE_NAMESPACE_BEGIN
#define SPU_INLINE_NAMESPACE_END
