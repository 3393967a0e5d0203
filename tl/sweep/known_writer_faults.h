#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The writers known to change their outputs when an allocation fails part
// of the way (known_writer_faults.def): each with the count of such calls it
// makes in tl_sweep_direct and why. Each is printed as a known fault, and
// any other count fails.
namespace sweep {

struct KnownWriterFault {
  const char *name;
  std::size_t calls;
  const char *why;
};

inline const std::vector<KnownWriterFault> &knownWriterFaults() {
  static const std::vector<KnownWriterFault> rows = {
#define KXTL_KNOWN_WRITER_FAULT(name, calls, why) {name, calls, why},
#include "known_writer_faults.def"
#undef KXTL_KNOWN_WRITER_FAULT
  };
  return rows;
}

// The row of a record's label or an exported function's name; null for none.
inline const KnownWriterFault *knownWriterFault(const std::string &name) {
  for (const KnownWriterFault &row : knownWriterFaults())
    if (name == row.name)
      return &row;
  return nullptr;
}

} // namespace sweep
