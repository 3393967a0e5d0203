// What each test program names for its own, so that it never meets a
// running program's names nor another run's (test_names.cpp, linked into
// every test program): the relay's and the DSP client's fixed names take a
// prefix of its own (QVX_TEST_NAME_PREFIX), and the log library's command
// channel a block of ports of its own (VNLOG_TEST_CMD_PORT, its first).
// The processes a program starts inherit both; one given from outside
// stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx_test {

inline constexpr const char* kNamePrefixVariable = "QVX_TEST_NAME_PREFIX";
inline constexpr const char* kCommandPortVariable = "VNLOG_TEST_CMD_PORT";
// The ports of a block: the command channel's first, then the program's
// others for channels it makes itself.
inline constexpr int kOwnPorts = 4;

// The program's port number index (below kOwnPorts) of its block; 0 when it
// has none (every block was taken: said on standard error at its start).
uint16_t OwnPort(int index = 0);

// The prefix this program made for itself; null when it inherited one,
// whose names are its starter's.
const char* OwnNamePrefix();

// Removes what is left at the end of the program under the prefix it made
// itself: every file under /var/run and /dev/shm whose name begins with it
// (names that stay by design, a DSP load table's lock, or those of a
// process that was killed). Directories stay: what is in them is
// someone's. Run once every process of the program ended.
void RemoveOwnNames();

// Sets the environment variable name to value (unsets it, for null) for its
// life, then puts back what was there: for a test that looks at what a
// process told another prefix or port, or none, would do, while no other
// thread of it reads the environment.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};

}  // namespace kx_test
