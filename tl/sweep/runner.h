#pragma once

#include <string>
#include <vector>

#include "call.h"

namespace sweep {

struct Fault {
  std::string record;
  std::string phase;
  std::string mutation;
  std::string what;
  std::string line() const { return record + " | " + phase + " | " + mutation + " | " + what; }
};

struct RecordSweep {
  std::vector<Fault> faults;
  // "written", "search", or empty when no base call was found.
  std::string baseFrom;
  std::string base;
  std::size_t calls = 0;
  // Of them, calls that gave the kernel the views as converted, without the
  // invoke's refusals and copies (tl_sweep_direct); and refused calls whose
  // outputs were compared with what the host gave.
  std::size_t directCalls = 0;
  std::size_t refusalsChecked = 0;
  // Calls made with one of their allocations failing.
  std::size_t failingAllocationCalls = 0;
  // Calls whose config sized outputs the kernel was then called on
  // (tl_config_agreement), and those where the two disagreed: the kernel
  // refused them, or wrote other extents.
  std::size_t agreementCases = 0;
  std::vector<Fault> disagreements;
  std::size_t children = 0;
  // The call that took most processor time, and the one that took most wall
  // time (its mutation, or the base search): what the bounds must leave room
  // for.
  double slowestProcessor = 0;
  std::string slowestProcessorCall;
  double slowestWall = 0;
  std::string slowestWallCall;
};

// Processor time one call may take: small extents take milliseconds even
// under the sanitizers, so more is a loop that does not end with its data.
inline constexpr int callProcessorSeconds = 5;
// Wall time one call may take, counted from its start whatever it does
// meanwhile (computing, waiting, logging): a call blocked without using the
// processor. A machine a hundred times oversubscribed stretches a call of a
// tenth of a second of processor time to well under this.
inline constexpr int callWallSeconds = 60;

// Finds the record's base call and makes every hostile change of it, each
// run in a child process.
RecordSweep sweepRecord(const Record &record, int wallSeconds = callWallSeconds);

// Positions in the library (module and offset) named as function, file and
// line; addresses, which differ from run to run, masked.
void symbolizeFaults(std::vector<Fault> &faults);

} // namespace sweep
