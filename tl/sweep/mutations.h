#pragma once

#include <memory>
#include <string>
#include <vector>

#include "call.h"

namespace sweep {

// A base call with one argument changed.
struct Mutation {
  std::string what;
  CallSpec call;
  // The change is to an output: the implementation gets the changed
  // outputs even where the config accepts the call.
  bool output = false;
  // The same call over separate buffers: a success of this one must give
  // its outputs (an output over an input's bytes).
  std::shared_ptr<const CallSpec> separate;
};

// Every hostile change of one argument of the base call.
std::vector<Mutation> hostileMutations(const Record &record, const CallSpec &base);

} // namespace sweep
