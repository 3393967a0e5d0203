// The monitor on a terminal: raw mode, reverse-video headers, frames cut to
// the terminal's size, quit keys, and the terminal given back on every way
// out, a fatal signal included.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <regex>
#include <string>

#include "compiled_paths.h"
#include "monitor_test_util.h"

namespace vantor::qvx::test {
namespace {

const std::string kProgram = KX_MONITOR_ROOTED;
constexpr tcflag_t kCookedFlags = ICANON | ECHO | ISIG;

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.Write("/dev/vpu0", "");
        root.Write("/sys/kernel/debug/vpu/loading", "37.5\n");
        root.InstallDdrTool();
    }

    // Rows moved up at the end of the first frame: the frame's height.
    static int FrameHeight(const std::string& out) {
        std::smatch match;
        if (!std::regex_search(out, match, std::regex("\x1b\\[(\\d+)A"))) return -1;
        return std::stoi(match[1]);
    }

    // The terminal is cooked again and the cursor shown on the line below
    // the frame.
    static void ExpectRestored(const PtyMonitor& monitor, int height) {
        EXPECT_EQ(monitor.Terminal().c_lflag & kCookedFlags, kCookedFlags);
        const std::string& out = monitor.Output();
        const std::string restore =
            "\x1b[H\x1b[" + std::to_string(height) + "B\r\n\x1b[?25h";
        EXPECT_NE(out.find(restore), std::string::npos) << testing::PrintToString(out);
    }

    // Until the first frame has been drawn and the cursor sent back up.
    static bool WaitFrame(PtyMonitor& monitor) {
        const std::string frame_end = "-+\r\n\x1b[";
        if (!monitor.WaitFor(frame_end)) return false;
        return monitor.WaitFor("A", monitor.Output().find(frame_end));
    }

    FakeRoot root;
};

TEST_F(TerminalTest, QuitKeysEndTheRunAndRestoreTheTerminal) {
    for (const char* key : {"q", "Q", "\x03", "\x04", "\x1a"}) {
        PtyMonitor monitor(kProgram, {"-d", "100", "-e", "vpu"}, root.Environment(), 40, 80);
        ASSERT_TRUE(WaitFrame(monitor)) << testing::PrintToString(key);
        // Raw mode while it runs; headers in reverse video.
        EXPECT_EQ(monitor.Terminal().c_lflag & kCookedFlags, 0u);
        EXPECT_NE(monitor.Output().find("\x1b[?25l"), std::string::npos);
        // On a terminal the note about batch mode is not given.
        EXPECT_EQ(monitor.Output().find("not a terminal"), std::string::npos);
        EXPECT_NE(monitor.Output().find("|\x1b[7m            IP            %LOADING              "
                                        "\x1b[m|"),
                  std::string::npos);
        const int height = FrameHeight(monitor.Output());
        ASSERT_GT(height, 0);
        monitor.Send("x");  // any other key is consumed
        monitor.Send(key);
        const int status = monitor.WaitExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testing::PrintToString(key) << " " << status;
        ExpectRestored(monitor, height);
    }
}

// When the DDR tool fails, the next frame is six lines shorter: the lines
// left over from the taller frame are erased.
TEST_F(TerminalTest, ShorterFrameErasesTheLeftoverLines) {
    root.InstallDdrTool(3, true);
    PtyMonitor monitor(kProgram, {"-d", "100", "-e", "vpu"}, root.Environment(), 40, 80);
    ASSERT_TRUE(WaitFrame(monitor));
    ASSERT_NE(monitor.Output().find("DDR Bandwidth"), std::string::npos);
    EXPECT_EQ(monitor.Output().find("\x1b[K"), std::string::npos);
    root.StopDdrTool();
    ASSERT_TRUE(monitor.WaitForCount("\x1b[K\x1b[1B", 6));
    monitor.Send("q");
    const int status = monitor.WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The cursor still ends below the tallest frame.
    ExpectRestored(monitor, FrameHeight(monitor.Output()));
}

TEST_F(TerminalTest, FrameIsCutToTheTerminalRows) {
    PtyMonitor monitor(kProgram, {"-d", "100", "-n", "1", "-e", "vpu"}, root.Environment(), 10,
                       80);
    const int status = monitor.WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string& out = monitor.Output();
    const size_t start = out.find("\x1b[H\x1b[0J");
    ASSERT_NE(start, std::string::npos);
    std::smatch match;
    const std::string frame = out.substr(start);
    ASSERT_TRUE(std::regex_search(frame, match, std::regex("\x1b\\[(\\d+)A")));
    const std::string shown = frame.substr(0, static_cast<size_t>(match.position(0)));
    EXPECT_EQ(CountOf(shown, "\n"), 9u) << testing::PrintToString(shown);
    // Every line counts, shown or not.
    EXPECT_GT(std::stoi(match[1]), 9);
}

TEST_F(TerminalTest, NarrowTerminalDrawsNothingButCountsTheRefreshes) {
    PtyMonitor monitor(kProgram, {"-d", "100", "-n", "3", "-e", "vpu"}, root.Environment(), 24, 9);
    const int status = monitor.WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(monitor.Output().find("Monitor"), std::string::npos);
    EXPECT_EQ(monitor.Terminal().c_lflag & kCookedFlags, kCookedFlags);
}

TEST_F(TerminalTest, FatalSignalRestoresTheTerminalThenEndsTheProcessByIt) {
    PtyMonitor monitor(kProgram, {"-d", "100", "-e", "vpu"}, root.Environment(), 40, 80);
    ASSERT_TRUE(WaitFrame(monitor));
    const int height = FrameHeight(monitor.Output());
    monitor.Signal(SIGTERM);
    const int status = monitor.WaitExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    ExpectRestored(monitor, height);
}

TEST_F(TerminalTest, InterruptInBatchModeEndsTheProcessBySigint) {
    PtyMonitor monitor(kProgram, {"-b", "-d", "100", "-e", "vpu"}, root.Environment(), 40, 80);
    ASSERT_TRUE(monitor.WaitFor("Process Mem Info"));
    monitor.Send("\x03");  // the terminal is cooked: it raises SIGINT
    const int status = monitor.WaitExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(monitor.Output().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace vantor::qvx::test
