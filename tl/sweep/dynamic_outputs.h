#pragma once

#include <string>
#include <vector>

#include "call.h"

// The kernels whose outputs are dynamic: an extent the data decides, which
// the config gives as a bound below 0 (or leaves to the host, who states
// one), whose magnitude is the room the kernel writes within before it sets
// the extent it wrote. One table, of every such record and exported
// function: tl_sweep_direct's DynamicOutputs tests call each as its config
// made it, and the sweep finds every record whose config gives a dynamic
// extent in it.
namespace sweep {

// What a kernel with a dynamic output gives a room too small for its data.
enum class ShortRoom {
  // A refusal that names the dynamic extent.
  refusalNamingIt,
  // A refusal in a text of its own: a device kernel's check, a registered
  // form that passes on no text of the function it calls.
  refusal,
  // The data cut to the room, by its definition.
  truncation,
};

struct DynamicOutputCall {
  // The record's whole name ("native::NonZero").
  std::string record;
  // Its base call: inputs, and outputs as declared (the config gives them).
  CallSpec call;
  // Per output, the extents a host states where the config leaves them to
  // it (each dynamic one below 0); empty: the config's.
  std::vector<std::vector<long>> hostExtents;
  ShortRoom shortRoom = ShortRoom::refusalNamingIt;
};

// The calls of records, each found by its record's name among the records.
std::vector<DynamicOutputCall> dynamicOutputCalls(const std::vector<Record> &records);
// Whether the table holds a call of the record.
bool hasDynamicOutputCall(const std::string &record);

// The exported functions no record calls whose outputs are dynamic, each by
// its address with the output whose first extent it sets (their base calls
// are their direct sweeps', exportedCalls()).
struct DynamicOutputFunction {
  const void *function = nullptr;
  std::size_t output = 0;
  ShortRoom shortRoom = ShortRoom::refusalNamingIt;
};
std::vector<DynamicOutputFunction> dynamicOutputFunctions();

} // namespace sweep
