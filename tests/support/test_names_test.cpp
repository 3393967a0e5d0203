// What a test program takes for its own: a block of ports no other live
// program has, kept by the programs it starts; and what is left under its
// prefix, which goes at its end.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_names.h"

namespace {

constexpr const char* kShowEnv = "KX_TEST_NAMES_TEST_SHOW";

// Started anew by a test below: says its port and prefix, then holds them
// until its standard input ends.
class ShowsItsNames : public ::testing::Environment {
    void SetUp() override {
        if (std::getenv(kShowEnv) == nullptr) return;
        std::printf("port=%u prefix=%s net=%u\n", kx_test::OwnPort(), std::getenv(kx_test::kNamePrefixVariable),
                    kx_test::NetTestPort(kx_test::kFirstNetTestPort));
        std::fflush(stdout);
        char byte;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
        _exit(0);
    }
};
const auto* const shows = ::testing::AddGlobalTestEnvironment(new ShowsItsNames);

// This environment with variables left out, and the show asked for.
std::vector<std::string> EnvironmentWithout(const std::vector<const char*>& left_out) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool out = false;
        for (const char* variable : left_out) {
            const size_t length = std::strlen(variable);
            out = out || (std::strncmp(*entry, variable, length) == 0 && (*entry)[length] == '=');
        }
        if (!out) environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kShowEnv).append("=1"));  // appended: g++ 12 warns of bounds on the sum
    return environment;
}

// The first line fd gives within bound that begins with start; the line
// in hand when none came.
std::string LineFrom(int fd, const std::string& start, int bound_ms = 30000) {
    std::string line;
    char byte = 0;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, bound_ms) != 1 || read(fd, &byte, 1) != 1) return line;
        if (byte != '\n') {
            line += byte;
        } else if (line.rfind(start, 0) == 0) {
            return line;
        } else {
            line.clear();
        }
    }
}

// Programs started together, each as a program of its own (no port or
// prefix given), hold blocks of ports apart from each other's and this
// program's, while they all live: the command channel's and the network
// tests'.
TEST(TestNames, ProgramsThatLiveAtOnceHoldBlocksOfPortsApart) {
    const uint16_t own = kx_test::OwnPort();
    ASSERT_NE(own, 0);
    EXPECT_EQ(kx_test::OwnPort(kx_test::kOwnPorts - 1), own + kx_test::kOwnPorts - 1);
    EXPECT_EQ(kx_test::OwnPort(kx_test::kOwnPorts), 0) << "past the block";
    const uint16_t own_net = kx_test::NetTestPort(kx_test::kFirstNetTestPort);
    EXPECT_NE(own_net, kx_test::kFirstNetTestPort) << "moved into a block";
    EXPECT_EQ(kx_test::NetTestPort(kx_test::kFirstNetTestPort + kx_test::kNetTestPorts - 1),
              own_net + kx_test::kNetTestPorts - 1);
    EXPECT_EQ(kx_test::NetTestPort(8888), 8888) << "a port no network test writes is given as written";
    constexpr int kPrograms = 12;
    std::vector<kx_test::ChildProcess> programs(kPrograms);
    std::vector<int> outputs;
    std::vector<int> holds;
    const std::vector<std::string> environment =
        EnvironmentWithout({kx_test::kNamePrefixVariable, kx_test::kCommandPortVariable});
    for (kx_test::ChildProcess& program : programs) {
        int output[2];
        int hold[2];
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
        ASSERT_TRUE(program.Exec({"/proc/self/exe", {"test_names_test"}, environment}, [&] {
            dup2(output[1], STDOUT_FILENO);
            dup2(hold[0], STDIN_FILENO);
        }));
        close(output[1]);
        close(hold[0]);
        outputs.push_back(output[0]);
        holds.push_back(hold[1]);
    }
    std::set<int> blocks = {own};
    std::set<int> net_blocks = {own_net};
    std::set<std::string> prefixes;
    for (const int output : outputs) {
        const std::string said = LineFrom(output, "port=");
        unsigned port = 0;
        unsigned net = 0;
        char prefix[128] = {};
        EXPECT_EQ(std::sscanf(said.c_str(), "port=%u prefix=%127s net=%u", &port, prefix, &net), 3) << said;
        EXPECT_EQ((static_cast<int>(net) - own_net) % kx_test::kNetTestPorts, 0) << net;
        EXPECT_TRUE(net_blocks.insert(static_cast<int>(net)).second) << "network block " << net << " held twice";
        EXPECT_NE(port, 0u) << said;
        EXPECT_EQ((port - own) % kx_test::kOwnPorts, 0u) << port;
        EXPECT_TRUE(blocks.insert(static_cast<int>(port)).second) << "block " << port << " held twice";
        EXPECT_TRUE(prefixes.insert(prefix).second) << prefix;
        close(output);
    }
    for (const int hold : holds) close(hold);
    for (kx_test::ChildProcess& program : programs) EXPECT_EQ(program.WaitExit(), 0);
}

// A program started by a test keeps the port and the prefix it is given:
// its names are its starter's.
TEST(TestNames, AProgramStartedByATestKeepsItsPortAndPrefix) {
    const std::vector<std::string> environment = EnvironmentWithout({});
    const kx_test::ProgramOutput run = kx_test::RunForOutput({"/proc/self/exe", {"test_names_test"}, environment});
    EXPECT_EQ(run.code, 0);
    const std::string expected = "port=" + std::to_string(kx_test::OwnPort()) +
                                 " prefix=" + std::getenv(kx_test::kNamePrefixVariable);
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
}

// A value from outside that the libraries would take for none (which gives
// the system's names or port) is replaced by the program's own.
TEST(TestNames, AValueTheLibrariesTakeForNoneIsReplacedByTheProgramsOwn) {
    struct Case {
        const char* prefix;
        const char* port;
    };
    const Case cases[] = {{"", ""}, {"", "abc"}, {"", "99999"}, {"", "-1"}, {"", "12x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("port \"") + c.port + "\"");
        std::vector<std::string> environment =
            EnvironmentWithout({kx_test::kNamePrefixVariable, kx_test::kCommandPortVariable});
        environment.push_back(std::string(kx_test::kNamePrefixVariable).append("=").append(c.prefix));
        environment.push_back(std::string(kx_test::kCommandPortVariable).append("=").append(c.port));
        const kx_test::ProgramOutput run = kx_test::RunForOutput({"/proc/self/exe", {"test_names_test"}, environment});
        EXPECT_EQ(run.code, 0);
        unsigned port = 0;
        char prefix[128] = {};
        const size_t at = run.output.find("port=");
        ASSERT_NE(at, std::string::npos) << run.output;
        EXPECT_EQ(std::sscanf(run.output.c_str() + at, "port=%u prefix=%127s", &port, prefix), 2) << run.output;
        EXPECT_NE(port, 0u) << "a block of its own";
        EXPECT_NE(port, kx_test::OwnPort()) << "not its starter's";
        EXPECT_EQ(std::string(prefix).rfind("kxtest", 0), 0u) << prefix;
    }
}

// At the end of a program what is left under the prefix it made goes from
// /var/run and /dev/shm; a directory, and another prefix's names, stay.
TEST(TestNames, WhatIsLeftUnderTheProgramsOwnPrefixGoes) {
    const char* own = kx_test::OwnNamePrefix();
    ASSERT_NE(own, nullptr) << "this program was given its prefix";
    const std::string other = std::string("kxother") + own;
    const std::string files[] = {std::string("/var/run/") + own + "left.lock", std::string("/dev/shm/") + own + "left"};
    const std::string kept[] = {std::string("/var/run/") + own + "left.directory",
                                "/var/run/" + other + "left.lock"};
    for (const std::string& file : files) ASSERT_TRUE(close(open(file.c_str(), O_CREAT | O_WRONLY, 0600)) == 0) << file;
    ASSERT_EQ(mkdir(kept[0].c_str(), 0700), 0);
    ASSERT_EQ(close(open(kept[1].c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(symlink("/nonexistent", (std::string("/var/run/") + own + "left.link").c_str()), 0);
    kx_test::RemoveOwnNames();
    struct stat info {};
    for (const std::string& file : files) EXPECT_NE(lstat(file.c_str(), &info), 0) << file << " stayed";
    EXPECT_NE(lstat((std::string("/var/run/") + own + "left.link").c_str(), &info), 0) << "the link stayed";
    for (const std::string& file : kept) EXPECT_EQ(lstat(file.c_str(), &info), 0) << file << " went";
    rmdir(kept[0].c_str());
    unlink(kept[1].c_str());
}

// A variable set for a scope is put back as it was, set or not.
TEST(TestNames, AScopedVariableIsPutBackAsItWas) {
    constexpr const char* kName = "KX_TEST_NAMES_TEST_VARIABLE";
    unsetenv(kName);
    {
        const kx_test::ScopedVariable set(kName, "one");
        EXPECT_STREQ(std::getenv(kName), "one");
        {
            const kx_test::ScopedVariable unset(kName, nullptr);
            EXPECT_EQ(std::getenv(kName), nullptr);
        }
        EXPECT_STREQ(std::getenv(kName), "one");
    }
    EXPECT_EQ(std::getenv(kName), nullptr);
}

}  // namespace
