// The rows of runtime_limits.def of the kinds the includer defines, each of
// the others left out. Included once for each use of the table.
#ifndef RUNTIME_LIMIT
#define RUNTIME_LIMIT(id, sanitizer, why)
#endif
#ifndef RUNTIME_HOLD
#define RUNTIME_HOLD(id, address_limit, thread_limit, what)
#endif
#ifndef RUNTIME_CHECK
#define RUNTIME_CHECK(id, limit, file, condition, what)
#endif
#ifndef RUNTIME_IMAGE
#define RUNTIME_IMAGE(file, sanitizer)
#endif
#ifndef RUNTIME_LOCK_FUNCTION
#define RUNTIME_LOCK_FUNCTION(name)
#endif
#ifndef PROGRAM_LOCK_FUNCTION
#define PROGRAM_LOCK_FUNCTION(name)
#endif
#ifndef RUNTIME_LIMITED
#define RUNTIME_LIMITED(test, id)
#endif
#include "runtime_limits.def"
#undef RUNTIME_LIMIT
#undef RUNTIME_HOLD
#undef RUNTIME_CHECK
#undef RUNTIME_IMAGE
#undef RUNTIME_LOCK_FUNCTION
#undef PROGRAM_LOCK_FUNCTION
#undef RUNTIME_LIMITED
