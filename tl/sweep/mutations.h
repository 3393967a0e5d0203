#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "call.h"

namespace sweep {

// A base call with one argument changed.
struct Mutation {
  Mutation(std::string what, CallSpec call, bool output = false, std::shared_ptr<const CallSpec> separate = nullptr)
      : what(std::move(what)), call(std::move(call)), output(output), separate(std::move(separate)) {}
  std::string what;
  CallSpec call;
  // The change is to an output: the implementation gets the changed
  // outputs even where the config accepts the call.
  bool output = false;
  // The same call over separate buffers: a success of this one must give
  // its outputs (an output over an input's bytes).
  std::shared_ptr<const CallSpec> separate;
  // A refusal of the implementation is a fault where its text holds one of
  // these (none: a refusal is never one).
  std::vector<std::string> refusalFaults;
  // The same inputs with other outputs, given as they are: where the
  // implementation refuses the outputs its config gave and takes one of
  // these, the config gave shapes its kernel does not write.
  std::vector<CallSpec> otherOutputs;
  // The base call, made again directly with each tensor in turn given views
  // past its Storage, which the exported function must refuse.
  bool unfitViews = false;
  // The call made again once with each of its allocations failing in turn,
  // through the record and directly: a failure must leave its outputs as
  // the host gave them (tl_sweep_direct).
  bool failingAllocations = false;
  // Its inputs hold extents not known yet (below 0), which its config is
  // given as they are and its kernel at their bounds, as a host makes the
  // call once it knows them (tl_config_agreement).
  bool atBound = false;
};

// The element types the sweep gives tensors, the invalid code last.
ude::ArrayRef<ElementType> everyElementType();

// Every tensor of a call that holds elements, outputs first, lists'
// elements in order.
std::vector<TensorSpec *> everyTensor(CallSpec &call);

// Every hostile change of one argument of the base call.
std::vector<Mutation> hostileMutations(const Record &record, const CallSpec &base);

} // namespace sweep
