#include "system_paths.h"

namespace vantor::qvx {

// The shipped program reads the system's own paths and names; the tests
// build their own version of this file over a fake tree.
std::string SystemPath(const std::string& path) { return path; }
std::string ShmName(const std::string& name) { return name; }

}  // namespace vantor::qvx
