// The tests' prefix of the relay's, the DSP client's and the ISP slots'
// fixed names; the names themselves and their opens are in
// qvx/relay/fixed_name.h.
#pragma once

#include <string>

#include "qvx/relay/fixed_name.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace relay {

// The name as the system has it. In a test build, a process whose
// environment sets QVX_TEST_NAME_PREFIX finds the name with that prefix
// before its last part ("/var/run/" + prefix + "qvx_relay_s.lock"), so that
// tests that play the service, drive a DSP core or make ISP contexts never
// meet a running service's, DSP client's or ISP user's names, nor another
// run's.
std::string FixedName(const std::string& name);

}  // namespace relay
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
