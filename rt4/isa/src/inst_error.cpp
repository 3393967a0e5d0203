#include <string>

#include "kxrt4_isa/nmu_inst.hpp"

namespace kxrt4_isa {

std::string InstError::to_string() const { return "Bad inst in line = " + std::to_string(line_); }

// The inner error value is empty and has no causes, so both forms read alike.
std::string InstError::with_causes() const { return to_string(); }

}  // namespace kxrt4_isa
