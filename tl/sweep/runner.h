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
  std::size_t children = 0;
};

// A child that reports nothing for this long is stopped: a call blocked
// without using the processor (one that uses it has a second).
inline constexpr int silentCallSeconds = 60;

// Finds the record's base call and makes every hostile change of it, each
// run in a child process.
RecordSweep sweepRecord(const Record &record, int silentSeconds = silentCallSeconds);

// Positions in the library (module and offset) named as function, file and
// line; addresses, which differ from run to run, masked.
void symbolizeFaults(std::vector<Fault> &faults);

} // namespace sweep
