// The names the relay's processes meet by: the service's queue and lock
// file, each client's queues, and the task-id counter.
#pragma once

#include <string>

namespace vantor::qvx::relay {

// The fixed name as the system has it. In a test build, a process whose
// environment sets QVX_TEST_NAME_PREFIX finds the name with that prefix
// before its last part ("/var/run/" + prefix + "qvx_relay_s.lock"), so that
// tests that play the service never meet a running service's names.
std::string FixedName(const std::string& name);

}  // namespace vantor::qvx::relay
