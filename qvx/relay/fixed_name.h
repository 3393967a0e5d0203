// The tests' prefix of the relay's and the DSP client's fixed names; the
// names themselves and their opens are in qvx/relay/fixed_name.h.
#pragma once

#include <string>

#include "qvx/relay/fixed_name.h"

namespace vantor::qvx::relay {

// The name as the system has it. In a test build, a process whose
// environment sets QVX_TEST_NAME_PREFIX finds the name with that prefix
// before its last part ("/var/run/" + prefix + "qvx_relay_s.lock"), so that
// tests that play the service or drive a DSP core never meet a running
// service's or DSP client's names, nor another run's.
std::string FixedName(const std::string& name);

}  // namespace vantor::qvx::relay
