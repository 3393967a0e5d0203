// What each test program names for its own, so that it never meets a
// running program's names nor another run's (test_names.cpp, linked into
// every test program): the relay's, the DSP client's and the ISP slots'
// fixed names take a prefix of its own (QVX_TEST_NAME_PREFIX), and the log
// library's command channel and net sink a block of ports of its own
// (VNLOG_TEST_CMD_PORT, its first).
// The processes a program starts inherit both; one given from outside
// stays, unless the libraries would take it for none (an empty prefix, a
// port that is no number of 0 to 65535).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx_test {

inline constexpr const char* kNamePrefixVariable = "QVX_TEST_NAME_PREFIX";
inline constexpr const char* kCommandPortVariable = "VNLOG_TEST_CMD_PORT";
// The ports of a block: the command channel's first, the net sink's last
// (log/src/test_build_ports.h), between them the program's others for
// channels it makes itself.
inline constexpr int kOwnPorts = 4;

// The program's port number index (below kOwnPorts) of its block; 0 when it
// has none (every block was taken: said on standard error at its start).
uint16_t OwnPort(int index = 0);

// The ports the network tests bind are written as kFirstNetTestPort and up;
// each test process binds them moved into a block of kNetTestPorts of its
// own, taken at its first call and held for its life, so that the same test
// in two trees of a run, or in two runs, never meets at a port, nor hears
// the other's datagrams. Waits for a free block at most a minute; gives the
// written port, said on standard error, when none came free (or for a port
// outside the written ones).
inline constexpr int kFirstNetTestPort = 27100;
inline constexpr int kNetTestPorts = 400;
uint16_t NetTestPort(int written);

// The prefix this program made for itself; null when it inherited one,
// whose names are its starter's.
const char* OwnNamePrefix();

// Removes what is left at the end of the program under the prefix it made
// itself: every file under /var/run and /dev/shm whose name begins with it
// (names that stay by design, a DSP load table's lock, or those of a
// process that was killed), and every message queue, where the queues can
// be listed (/dev/mqueue mounted, or a mount namespace the user may make;
// else they stay, and scripts/sweep-test-names says so where it cannot
// list them either).
// Directories stay: what is in them is someone's. Run once every process
// of the program ended.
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
