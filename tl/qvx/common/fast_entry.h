#pragma once

// The rule every kxtl::qvx entry follows: run the fast body; when it refuses,
// hand the very same arguments to the reference kernel of that name and
// return its result as it is. The body's refusal text never reaches the
// caller: it only says why the fast path stood aside.

#include <utility>

#include "kxtl/logical_result.h"

namespace kxtl::qvx {

// KeepBodyResult returns the body's own successful result (the
// dequantisation entries); the others answer a plain success.
template <bool KeepBodyResult = false, class Body, class Reference, class... Args>
LogicalResult runFastOrReference(Body &&body, Reference &&reference, Args &&...args) {
  LogicalResult fast = body(args...);
  if (fast.succeeded)
    return KeepBodyResult ? fast : LogicalResult::success();
  return reference(std::forward<Args>(args)...);
}

} // namespace kxtl::qvx
