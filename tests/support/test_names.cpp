// Every test program names the relay's queues, lock file and task-id
// counter with a prefix of its own (the library's test builds read it), so
// that a test that plays the service never takes a running service's
// names; the processes it starts inherit the prefix. A prefix given from
// outside stays.
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

const bool prefixed = [] {
    const std::string prefix = "kxtest" + std::to_string(getpid()) + "_";
    return setenv("QVX_TEST_NAME_PREFIX", prefix.c_str(), 0) == 0;
}();

}  // namespace
