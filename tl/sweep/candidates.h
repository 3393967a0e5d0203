#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "call.h"

namespace sweep {

// The calls tried, in order, for a record's base call: well-formed
// arguments of small extents drawn from its tags. The same index gives the
// same call in every process.
inline constexpr std::size_t searchBound = 2500;
CallSpec candidateCall(const Record &record, std::size_t index);

// Base calls written by hand for records a search over the tags cannot make
// succeed; empty for other records. Tried before the search.
std::vector<CallSpec> writtenBaseCalls(const Record &record);
// Written calls no record can take (its name gone, or its inputs changed):
// skipped, they would leave a record without the call written for it.
std::vector<std::string> unusableWrittenCalls(const std::vector<Record> &records);

// The call's shape: every argument of its declared tag, all passed.
CallSpec declaredCall(const Record &record);

// A short description of a call's arguments, for a fault line.
std::string describeCall(const CallSpec &call);

} // namespace sweep
