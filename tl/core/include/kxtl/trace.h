#pragma once

#include <string>

#include "ude/array_ref.h"

namespace kxtl {

// "[a,b,c]": at most 10 values, then ",..." when there are more.
std::string formatDims(ude::ArrayRef<long> dims);
std::string formatCoord(ude::ArrayRef<long> prefix, ude::ArrayRef<long> suffix);
std::string formatCoordOfIndex(ude::ArrayRef<long> first, ude::ArrayRef<long> second, ude::ArrayRef<long> third);
std::string formatCoordOfIndexWithPrefix(ude::ArrayRef<long> first, ude::ArrayRef<long> second,
                                         ude::ArrayRef<long> third, ude::ArrayRef<long> fourth);

// Whether prefix followed by suffix is the trace point.
bool matchesTracePoint(ude::ArrayRef<long> tracePoint, ude::ArrayRef<long> prefix, ude::ArrayRef<long> suffix);

} // namespace kxtl
