// Where the monitor finds the kernel's and the DSP client's objects. The
// shipped program uses the fixed system paths; a test build places them
// under a root directory and a shared-memory name prefix taken from the
// environment, so that tests run over a fake tree.
#pragma once

#include <string>

namespace vantor::qvx {

// A path under "/dev/", "/sys/", "/proc/" or "/var/run/".
std::string SystemPath(const std::string& path);
// The name of a POSIX shared-memory object ("/name").
std::string ShmName(const std::string& name);

}  // namespace vantor::qvx
