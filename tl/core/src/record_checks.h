#pragma once

#include "kxtl/rank_check.h"
#include "kxtl/tensor.h"

namespace kxtl {

// The members of Tensor that return a value built from the record, without
// a status, stop the process with a message naming what they were doing
// ("rank out of range when serializing tensor") before they touch the
// record's arrays or bytes: a host may hand any record. Defined beside the
// members, in tensor.cpp.

[[noreturn]] void trapRankOutOfRange(const char *doing);

// A rank outside 0 to 11 would index past the fixed arrays.
inline void requireRankOfATensor(const Tensor &tensor, const char *doing) {
  if (!hasRankOfATensor(tensor)) [[unlikely]]
    trapRankOutOfRange(doing);
}

// A view with data that reaches past its Storage's bytes: "view does not
// fit its storage when <doing>". The rank must have been checked.
void requireViewFitsStorage(const Tensor &tensor, const char *doing);

// Before elements are read: the rank, then a width no kernel moves
// ("<why>, when <doing>"), then the view's fit, one span test.
void requireReadableElements(const Tensor &tensor, const char *doing);

} // namespace kxtl
