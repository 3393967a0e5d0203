#pragma once

#include <ostream>
#include <vector>

#include "ude/array_ref.h"

namespace kxtl {

// The three lists one after another.
std::vector<long> concatLongs3(ude::ArrayRef<long> first, ude::ArrayRef<long> second, ude::ArrayRef<long> third);

// "[a,b,c]": at most 10 values, then ",..." when there are more.
std::ostream &printLongArray(std::ostream &stream, ude::ArrayRef<long> values);

} // namespace kxtl
