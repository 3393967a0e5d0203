// Attack probe: qvx_service stopped by SIGTERM at each moment of its start
// (every 2 ms of its first 80, then later), once and twice. Each run: it
// ends within the bound, with 0 (or by the signal itself, before its
// handler is in place, having made nothing), and leaves none of its names.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "attack_names_support.h"
#include "child_process.h"
#include "qvx/relay/fixed_name.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"

namespace {

using attack::NamesLeft;
using attack::ReadText;
using attack::RemoveNames;

using vantor::qvx::FixedNameId;
using vantor::qvx::FixedPath;
using vantor::qvx::ServerMessageQueues;

constexpr auto kBound = std::chrono::seconds(20);




std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

void SigtermAtEachMoment(const int twice) {
    ASSERT_FALSE(ServerMessageQueues::Available());
    RemoveNames();
    std::vector<int> delays;
    for (int ms = 0; ms <= 80; ms += 2) delays.push_back(ms);
    for (int ms : {100, 130, 160, 200, 300, 500}) delays.push_back(ms);
    const std::string output = "/tmp/attack_service_start_" + std::to_string(getpid());
    int ended_by_signal = 0;
    int stopped = 0;
    {
        for (const int delay : delays) {
            SCOPED_TRACE("SIGTERM at " + std::to_string(delay) + " ms" + (twice ? ", twice" : ""));
            kx_test::ChildProcess service;
            kx_test::SpawnOptions options;
            options.output = output;
            ASSERT_TRUE(service.Spawn({QVX_SERVICE_PATH}, options));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            ASSERT_TRUE(service.Signal(SIGTERM));
            if (twice) {
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                service.Signal(SIGTERM);
            }
            const std::optional<int> status = service.Wait(kBound);
            const std::string said = ReadText(output);
            EXPECT_TRUE(status) << "it did not end within the bound:\n" << said;
            if (!status) {
                service.Kill();
                RemoveNames();
                continue;
            }
            const bool by_signal = WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM;
            ended_by_signal += by_signal ? 1 : 0;
            stopped += kx_test::ExitCode(status) == 0 ? 1 : 0;
            EXPECT_TRUE(kx_test::ExitCode(status) == 0 || by_signal)
                << kx_test::StatusText(*status) << ", it said: " << LastLine(said);
            EXPECT_EQ(NamesLeft(), "") << kx_test::StatusText(*status) << ", it said: " << LastLine(said);
            RemoveNames();
        }
    }
    std::printf("%d runs stopped with 0, %d ended by SIGTERM itself\n", stopped, ended_by_signal);
    unlink(output.c_str());
}

TEST(AttackServiceStart, ASigtermAtEachMomentOfTheStart) { SigtermAtEachMoment(0); }

// The second, 3 ms after the first: the handler is installed with
// SA_RESETHAND, so it ends the process at once, in the middle of its start
// or its stop.
TEST(AttackServiceStart, TwoSigtermsAtEachMomentOfTheStart) { SigtermAtEachMoment(1); }

}  // namespace
