// The monitor program end to end, over a fake system tree: its command
// line, batch frames, the NMU, DSP and DDR boxes, the event FIFO, and the
// terminal under a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compiled_paths.h"
#include "monitor_test_util.h"

namespace vantor::qvx::test {
namespace {

// The build whose system paths can be moved under a root, which lets these tests run over a fake
// tree.
const std::string kProgram = KX_MONITOR_ROOTED;

// Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened gives
// an empty string, which then fails the comparison with real output.
std::string Golden(const std::string& name) {
    std::ifstream file(std::string(KX_MONITOR_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first; a program
// killed by a signal matches no code.
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Splits without the newlines, so a line's size is its printed width. A newline at the end of the
// text adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The version goes to standard error with status 0, the usage text to standard output with status
// 1.
TEST(MonitorCommandLineTest, VersionAndHelpAreGolden) {
    FakeRoot root;
    const RunResult version = RunMonitor(kProgram, {"-V"}, root.Environment());
    EXPECT_TRUE(ExitedWith(version.status, 0));
    EXPECT_EQ(version.err, "QVX Monitor version: 2.2.4\n");
    EXPECT_EQ(version.out, "");

    // The last two are mistakes that lead to the same usage text: an unknown option, and --delay
    // without its value.
    for (const char* arg : {"-h", "--help", "-x", "--delay"}) {
        const RunResult help = RunMonitor(kProgram, {arg}, root.Environment());
        EXPECT_TRUE(ExitedWith(help.status, 1)) << arg;
        EXPECT_EQ(help.out, Golden("usage.txt")) << arg;
    }
}

// Each case fixes the whole of standard error, so an additional or missing message fails it as
// much as a wrong one.
TEST(MonitorCommandLineTest, InvalidOptionsFailWithTheirMessage) {
    const std::string kEnableTakes =
        "zrt_qvx_monitor: -e (--enable) takes units separated by commas, of "
        "{NMU,DSP,GDC,ISP,JPU,PYM,STITCH,VPU}, case-insensitive\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the whole of standard error, after the parser's own
    };
    // The large numbers are picked for what a cut to 32 bits would make of them: 4294967396 is
    // 2^32 + 100 and would pass as a delay of 100, 4294967306 would pass as a frequency of 10, and
    // both 4294967297 and -4294967295 would pass as a count of 1. 2147483648 is one above the
    // largest 32-bit int, and 9223372036854775808 one above the largest 64-bit one, so the latter
    // is refused as no number at all. A duration of 1 s is 1000 ms, less than the delay of 2000
    // ms.
    const Case cases[] = {
        {{"-d", "99"}, "delay valid range is [100, 10000], but get 99\n"
         "zrt_qvx_monitor: -d (--delay) takes a decimal number in [100, 10000]\n"},
        {{"--delay=10001"}, "delay valid range is [100, 10000], but get 10001\n"
         "zrt_qvx_monitor: -d (--delay) takes a decimal number in [100, 10000]\n"},
        {{"-d", "-5"}, "delay valid range is [100, 10000], but get -5\n"
         "zrt_qvx_monitor: -d (--delay) takes a decimal number in [100, 10000]\n"},
        {{"-f", "9"}, "sample frequency valid range is [10, 1000], but get 9\n"
         "zrt_qvx_monitor: -f (--freq) takes a decimal number in [10, 1000]\n"},
        {{"--freq", "1001"}, "sample frequency valid range is [10, 1000], but get 1001\n"
         "zrt_qvx_monitor: -f (--freq) takes a decimal number in [10, 1000]\n"},
        {{"-f", "-5"}, "sample frequency valid range is [10, 1000], but get -5\n"
         "zrt_qvx_monitor: -f (--freq) takes a decimal number in [10, 1000]\n"},
        {{"-d", "1e3"}, "value 1e3 is invalid number\n"
         "zrt_qvx_monitor: -d (--delay) takes a decimal number in [100, 10000]\n"},
        {{"-d", "+500"}, "value +500 is invalid number\n"
         "zrt_qvx_monitor: -d (--delay) takes a decimal number in [100, 10000]\n"},
        {{"-d", "500ms"}, "value 500ms is invalid number\n"
         "zrt_qvx_monitor: -d (--delay) takes a decimal number in [100, 10000]\n"},
        {{"-d", " 500"}, "value  500 is invalid number\n"
         "zrt_qvx_monitor: -d (--delay) takes a decimal number in [100, 10000]\n"},
        {{"-d", "99999999999999999999"}, "value 99999999999999999999 is invalid number\n"
         "zrt_qvx_monitor: -d (--delay) takes a decimal number in [100, 10000]\n"},
        // Parsed in 64 bits: a value that 32 bits would cut into the range
        // is refused as what was typed, by every numeric option.
        {{"-d", "4294967396"}, "delay valid range is [100, 10000], but get 4294967396\n"
         "zrt_qvx_monitor: -d (--delay) takes a decimal number in [100, 10000]\n"},
        {{"--freq=4294967306"}, "sample frequency valid range is [10, 1000], but get 4294967306\n"
         "zrt_qvx_monitor: -f (--freq) takes a decimal number in [10, 1000]\n"},
        {{"-n", "4294967297"}, "zrt_qvx_monitor: -n (--number) takes a decimal number in [1, 2147483647]\n"},
        {{"-n", "-4294967295"}, "iterater number must great than 0, but get -4294967295\n"
         "zrt_qvx_monitor: -n (--number) takes a decimal number in [1, 2147483647]\n"},
        {{"-t", "2147483648"}, "zrt_qvx_monitor: -t (--time) takes a decimal number in [1, 2147483647]\n"},
        {{"-t", "9223372036854775808"}, "value 9223372036854775808 is invalid number\n"
         "zrt_qvx_monitor: -t (--time) takes a decimal number in [1, 2147483647]\n"},
        {{"-n", "0"}, "iterater number must great than 0, but get 0\n"
         "zrt_qvx_monitor: -n (--number) takes a decimal number in [1, 2147483647]\n"},
        {{"-t", "0"}, "time must great than 0, but get 0\n"
         "zrt_qvx_monitor: -t (--time) takes a decimal number in [1, 2147483647]\n"},
        {{"-n", "2", "-t", "5"}, "Not support setting both number and time\n"},
        {{"-n", "2", "-t", "1", "-d", "2000"},
         "Not support setting both number and time\n"
         "duration time 1 sec must not less than delay time 2000 ms\n"},
        {{"-t", "1", "-d", "2000"}, "duration time 1 sec must not less than delay time 2000 ms\n"},
        {{"-e", "nmu, dsp"},
         " dsp is invalid, valid value is {NMU,DSP,GDC,ISP,JPU,PYM,STITCH,VPU}, "
         "case-insensitive\n" + kEnableTakes},
        {{"-e", "npu"},
         "npu is invalid, valid value is {NMU,DSP,GDC,ISP,JPU,PYM,STITCH,VPU}, "
         "case-insensitive\n" + kEnableTakes},
        // A list with no unit in it says which option wants what.
        {{"-e", ",,,"}, kEnableTakes},
        {{"-e", ""}, kEnableTakes},
        {{"-e", ","}, kEnableTakes},
        {{"--enable="}, kEnableTakes},
        // The first error stops the parsing: the later option is not looked at.
        {{"-d", "50", "-f", "5"}, "delay valid range is [100, 10000], but get 50\n"
         "zrt_qvx_monitor: -d (--delay) takes a decimal number in [100, 10000]\n"},
    };
    FakeRoot root;
    for (const Case& c : cases) {
        // Brackets around each argument keep an empty one or a leading space visible in the
        // failure message.
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        const RunResult run = RunMonitor(kProgram, c.args, root.Environment());
        EXPECT_TRUE(ExitedWith(run.status, 1)) << shown;
        EXPECT_EQ(run.err, c.message) << shown;
        EXPECT_EQ(run.out, "") << shown;
    }
}

// One second at a delay of 500 ms makes 1000 / 500 = 2 iterations, which is both the count printed
// and the number of frames expected. The frequency of 500 is the default, as no -f is given.
TEST(MonitorCommandLineTest, VerboseShowsTheSettings) {
    FakeRoot root;
    root.InstallDdrTool();
    const RunResult run =
        RunMonitor(kProgram, {"-v", "-b", "-t", "1", "-d", "500", "-e", "vpu"}, root.Environment());
    EXPECT_TRUE(ExitedWith(run.status, 0));
    // A search backwards from position 0 can match only there, so this tests the start of standard
    // error and leaves what follows it open.
    EXPECT_EQ(run.err.rfind("delay: 500 ms\nfrequency: 500 sample/sec\nbatch mode: true\n"
                            "iterator nums: 2\nduration time: 1 sec\n",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(BatchFrames(run.out).size(), 2u);
}

// Interactive frames need a terminal's size: on a pipe the run would draw
// nothing, so it says at start which mode prints plain text.
TEST(MonitorCommandLineTest, InteractiveModeWithoutATerminalPointsToBatchMode) {
    FakeRoot root;
    root.InstallDdrTool();
    const std::string note =
        "zrt_qvx_monitor: standard output is not a terminal, so the interactive mode shows "
        "nothing; -b is the batch mode (plain-text reports)\n";
    // RunMonitor captures standard output, so the program has no terminal there. It still runs to
    // its end and exits with 0: the note is a hint, not an error.
    const RunResult interactive =
        RunMonitor(kProgram, {"-n", "1", "-d", "100", "-e", "vpu"}, root.Environment());
    EXPECT_TRUE(ExitedWith(interactive.status, 0)) << interactive.err;
    EXPECT_EQ(interactive.err.rfind(note, 0), 0u) << interactive.err;
    EXPECT_EQ(interactive.out.find("Monitor"), std::string::npos) << interactive.out;

    // The same run with -b must print its frame and leave the note out.
    const RunResult batch =
        RunMonitor(kProgram, {"-b", "-n", "1", "-d", "100", "-e", "vpu"}, root.Environment());
    EXPECT_TRUE(ExitedWith(batch.status, 0)) << batch.err;
    EXPECT_EQ(batch.err.find("not a terminal"), std::string::npos) << batch.err;
    EXPECT_EQ(BatchFrames(batch.out).size(), 1u);
}

// The fake tree of the batch run: two DSP cores with one client busy on
// core 0, two VPU cores, one GDC core whose driver rewrites its file, the
// DDR tool, and an ION heap with two client processes.
class BatchRunTest : public ::testing::Test {
protected:
    // The order matters at the end: the GDC file is written before the rewriter starts, because
    // the rewriter opens it without O_CREAT.
    void SetUp() override {
        for (const char* dev : {"/dev/vdsp0", "/dev/vdsp1", "/dev/vpu0", "/dev/vpu1"})
            root.Write(dev, "");
        // The first VPU node has no number in its directory, the second is vpu1.
        root.Write("/sys/kernel/debug/vpu/loading", "37.5\n");
        root.Write("/sys/kernel/debug/vpu1/loading", "37.5\n");
        root.Write(kGdcNode, kGdcText);
        root.InstallDdrTool();
        // Two clients of heap id 4 use 4096 + 8192 = 12288 bytes of 1048576. The dashes and the
        // column titles are there for the parser to pass over.
        root.Write("/sys/kernel/debug/ion/heaps/all_heap_info",
                   "the heap id is 4\n"
                   "----------------------------------------\n"
                   "heap total size 1048576\n"
                   "          client              pid             size\n"
                   "  client camera_app 100 4096\n"
                   "  client vision_app 200 8192\n"
                   "----------------------------------------\n");
        // Without these files the two processes would be left out of the report.
        root.Write("/proc/100/status", "Name:\tcamera_app\nVmRSS:\t    2048 kB\n");
        root.Write("/proc/200/status", "Name:\tvision_app\nVmRSS:\t    1024 kB\n");
        tables.emplace_back(std::make_unique<FakeDspTable>(root, 0));
        tables.emplace_back(std::make_unique<FakeDspTable>(root, 1));
        // One live process holds slot 0 on both cores. The busy mask 1 is bit 0, that same slot,
        // and is set on core 0 alone, so DSP0 shows load and DSP1 none.
        tables[0]->Claim(0, client.Pid());
        tables[1]->Claim(0, client.Pid());
        tables[0]->SetBusy(1);
        // The driver rewrites its loading text in place, as the kernel
        // regenerates it on every read.
        rewriter = std::thread([this] {
            // Opened without O_TRUNC and written at offset 0 with a text of constant length, so a
            // reader does not find the file empty between two writes.
            const int fd = open(root.Path(kGdcNode).c_str(), O_WRONLY);
            while (!stop_rewriter.load()) {
                // Leaves out the string's closing zero byte. If the open failed, the write fails
                // too and the thread ends, so TearDown can still join it.
                if (pwrite(fd, kGdcText, sizeof kGdcText - 1, 0) < 0) break;
                std::unique_lock lock(mutex);
                // Waits 100 ms between writes but ends early when woken. The timeout also covers a
                // notification that comes just before the wait begins, since TearDown sets the
                // flag without holding the mutex.
                wake.wait_for(lock, std::chrono::milliseconds(100),
                              [this] { return stop_rewriter.load(); });
            }
            close(fd);
        });
    }
    // The flag is set before the notification, so that the woken thread sees it. The join must
    // come before the members go: the thread uses root, mutex and wake, and destroying a joinable
    // std::thread ends the program.
    void TearDown() override {
        stop_rewriter.store(true);
        wake.notify_all();
        rewriter.join();
    }

    static constexpr const char* kGdcNode = "/sys/devices/virtual/vps/flow/gdc0_src/loading";
    // An array and not a pointer, so that sizeof gives the text's length plus one.
    static constexpr char kGdcText[] = "load 37.5 %";
    FakeRoot root;
    ChildProcess client;
    std::vector<std::unique_ptr<FakeDspTable>> tables;
    std::thread rewriter;
    std::atomic<bool> stop_rewriter{false};
    std::mutex mutex;
    std::condition_variable wake;
};

// Compares the second frame whole and the first one with some tolerance, as its values depend on
// how far the sampling has come.
TEST_F(BatchRunTest, TwoFramesMatchTheGoldenText) {
    const RunResult run =
        RunMonitor(kProgram, {"-b", "-n", "2", "-d", "500", "-e", "dsp,vpu,gdc"}, root.Environment());
    ASSERT_TRUE(ExitedWith(run.status, 0)) << run.err;
    // Batch output is plain text, so it must hold no escape character, which would start a
    // terminal control sequence.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    for (const std::string& line : Lines(run.out)) EXPECT_EQ(line.size(), 50u) << line;

    const std::vector<std::string> frames = BatchFrames(run.out);
    ASSERT_EQ(frames.size(), 2u) << run.out;
    const std::string golden = Golden("batch_two_frames.txt");
    const std::vector<std::string> golden_frames = BatchFrames(golden);
    ASSERT_EQ(golden_frames.size(), 2u);
    EXPECT_EQ(frames[1], golden_frames[1]);
    // The first frame may come before the first DSP window and the first
    // tool output have been taken; the rest of it is the same.
    std::vector<std::string> first = Lines(frames[0]);
    const std::vector<std::string> expected = Lines(golden_frames[0]);
    ASSERT_EQ(first.size(), expected.size()) << frames[0];
    // Only the DSP0, Read and Write rows may differ, and only by showing 0 or 0.0. Another value
    // in those rows, or a difference in another row, still fails.
    for (size_t i = 0; i < first.size(); ++i) {
        const bool early = first[i].find(" DSP0 ") != std::string::npos ||
                           first[i].find(" Read ") != std::string::npos ||
                           first[i].find(" Write ") != std::string::npos;
        if (early && first[i].find(" 0 ") != std::string::npos) continue;
        if (early && first[i].find(" 0.0 ") != std::string::npos) continue;
        EXPECT_EQ(first[i], expected[i]);
    }
    // Repeats two rows of the golden frame in the code, so that a wrongly regenerated golden file
    // does not pass unnoticed. Core 0 is busy in every sample and so reads 100.0.
    EXPECT_NE(frames[1].find("|           DSP0            100.0                |"),
              std::string::npos);
    // 12288 bytes are 12.0K, and 1048576 - 12288 = 1036288 bytes are the 1012.0K left free.
    EXPECT_NE(frames[1].find("| ion_cma           1.0M    12.0K  1012.0K       |"),
              std::string::npos);
    EXPECT_EQ(root.DdrToolArguments(), "-t nmu -p 100000 -n 2\n");
}

// Installs the tool again, now to exit with status 3. The monitor itself must still finish with 0
// and print both frames, just without the bandwidth box; -v makes it report the failed command.
TEST_F(BatchRunTest, FailingDdrToolDropsItsBox) {
    root.InstallDdrTool(3);
    const RunResult run =
        RunMonitor(kProgram, {"-b", "-v", "-n", "2", "-d", "500", "-e", "vpu"}, root.Environment());
    ASSERT_TRUE(ExitedWith(run.status, 0)) << run.err;
    const std::vector<std::string> frames = BatchFrames(run.out);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].find("DDR Bandwidth"), std::string::npos) << frames[1];
    EXPECT_NE(run.err.find("Run command:zrut_ddr -t nmu -p 100000 -n 2  failed, exit status:3"),
              std::string::npos)
        << run.err;
}

// Covers both ends of the FIFO's life: absent before the start, present during the run, removed
// after a normal quit.
TEST_F(BatchRunTest, EventFifoExistsOnlyWhileRunning) {
    ASSERT_FALSE(root.Exists("/var/run/dsp_event"));
    PtyMonitor monitor(kProgram, {"-d", "100", "-e", "dsp"}, root.Environment(), 24, 80);
    // A drawn DSP row shows that the monitor is up; checking for the FIFO any sooner would race
    // with its start.
    ASSERT_TRUE(monitor.WaitFor("DSP1"));
    struct stat st {};
    ASSERT_EQ(stat(root.Path("/var/run/dsp_event").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Interactive mode takes the single key, with no newline after it.
    monitor.Send("q");
    EXPECT_TRUE(ExitedWith(monitor.WaitExit(), 0));
    // Checked after WaitExit, because the name goes away during the shutdown.
    EXPECT_FALSE(root.Exists("/var/run/dsp_event"));
}

// Kills the client that holds slot 0 on both cores and waits until both tables show all 32 slots
// free again.
TEST_F(BatchRunTest, ClientExitFreesItsSlotsWhileRunning) {
    PtyMonitor monitor(kProgram, {"-d", "100", "-e", "dsp"}, root.Environment(), 40, 80);
    ASSERT_TRUE(monitor.WaitFor("DSP1"));
    // The child is killed but not reaped, so its process id cannot go to a new process while the
    // monitor handles the exit.
    client.KillKeepZombie();
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    // The monitor changes the shared tables from its own process, so the test has to poll them.
    // The deadline turns a slot that is not freed into a failure instead of a hang.
    while (tables[0]->FreeMask() != 0xFFFFFFFFu || tables[1]->FreeMask() != 0xFFFFFFFFu) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // SetUp set this to 1 for slot 0; freeing the slot must clear its busy bit as well, or the
    // core would go on showing load.
    EXPECT_EQ(tables[0]->BusyMask(), 0u);
    monitor.Send("q");
    EXPECT_TRUE(ExitedWith(monitor.WaitExit(), 0));
}

// A client that starts after the monitor announces itself on the FIFO; its
// core shows load from then on.
TEST(MonitorDspTest, LateClientIsFoundThroughItsEvent) {
    FakeRoot root;
    root.InstallDdrTool();
    root.Write("/dev/vdsp0", "");
    FakeDspTable table(root, 0);
    PtyMonitor monitor(kProgram, {"-b", "-d", "100", "-e", "dsp"}, root.Environment(), 40, 80);
    // The idle row comes first, so the client is certain to start after the monitor, and the FIFO
    // exists before anything is sent to it.
    ASSERT_TRUE(monitor.WaitFor("DSP0              0.0"));
    ASSERT_TRUE(root.Exists("/var/run/dsp_event"));
    ChildProcess client;
    // The slot is claimed and marked busy before the event goes out, so the table already names
    // its holder when the monitor reads the message. Bit 4 of the mask and slot 4 in the event are
    // the same slot.
    table.Claim(4, client.Pid());
    table.SetBusy(1u << 4);
    ASSERT_TRUE(SendDspEvent(root, client.Pid(), 4));
    EXPECT_TRUE(monitor.WaitFor("|           DSP0            100.0                |"));
    monitor.Send("q\n");  // batch mode leaves the terminal cooked
    EXPECT_TRUE(ExitedWith(monitor.WaitExit(), 0));
}

// The fake NMU is set up through the environment: four cores, with one value for each in order.
// The third value, 63, differs from the 64 of the others, and core 2 is the one that must read
// 100.0.
TEST(MonitorNmuTest, BusyCoreReadsFullLoad) {
    FakeRoot root;
    root.InstallDdrTool();
    auto env = root.Environment();
    env["KX_NMU_STANDIN_CORES"] = "4";
    env["KX_NMU_STANDIN_CAP"] = "64,64,63,64";
    const RunResult run = RunMonitor(kProgram, {"-b", "-n", "2", "-d", "500", "-e", "nmu"}, env);
    ASSERT_TRUE(ExitedWith(run.status, 0)) << run.err;
    const std::vector<std::string> frames = BatchFrames(run.out);
    // The second frame is examined, by which time a full 500 ms delay has passed for sampling.
    ASSERT_EQ(frames.size(), 2u);
    const char* expected[] = {
        "|           NMU0              0.0                |",
        "|           NMU1              0.0                |",
        "|           NMU2            100.0                |",
        "|           NMU3              0.0                |",
    };
    for (const char* line : expected) EXPECT_NE(frames[1].find(line), std::string::npos) << line;
}

// The setting "1:-5" makes the opening of core 1 return -5. One core that fails takes the whole
// NMU box away, the three others included, but the run still ends with 0.
TEST(MonitorNmuTest, CoreThatDoesNotOpenDropsTheBox) {
    FakeRoot root;
    root.InstallDdrTool();
    auto env = root.Environment();
    env["KX_NMU_STANDIN_CORES"] = "4";
    env["KX_NMU_STANDIN_OPEN_FAIL"] = "1:-5";
    const RunResult run = RunMonitor(kProgram, {"-b", "-n", "1", "-d", "100", "-e", "nmu"}, env);
    ASSERT_TRUE(ExitedWith(run.status, 0)) << run.err;
    EXPECT_EQ(run.out.find("NMU"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Open NMU core:1 failed, return -5\n"), std::string::npos) << run.err;
}

// With standard input at its end (a null device) the loop must still wait:
// a loop that kept reading it would burn a core for the whole run.
TEST(MonitorInputTest, InputAtItsEndIsNoLongerWatched) {
    FakeRoot root;
    root.InstallDdrTool();
    // RUSAGE_CHILDREN adds up all children that have ended and been waited for, earlier tests'
    // included, so the run's own share is the difference between two readings.
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const RunResult run =
        RunMonitor(kProgram, {"-b", "-n", "4", "-d", "500", "-e", "vpu"}, root.Environment());
    ASSERT_TRUE(ExitedWith(run.status, 0)) << run.err;
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    // Turns a time into microseconds: 1 s and 250000 us give 1250000.
    const auto micros = [](const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; };
    // User and system time together, since a loop that spins on poll and read spends much of its
    // time in the kernel.
    const long cpu = micros(after.ru_utime) - micros(before.ru_utime) + micros(after.ru_stime) -
                     micros(before.ru_stime);
    // Two seconds of run time; a spinning loop takes most of them.
    EXPECT_LT(cpu, 1000000L);
}

// The shipped program keeps the fixed system paths: in a private mount
// namespace, a fake unit and heap file are laid over them.
TEST(ShippedMonitorTest, ReadsTheFixedPathsInAPrivateMountNamespace) {
    if (getuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    FakeRoot root;  // only the tool, and a root that the program must ignore
    root.InstallDdrTool();
    // Runs in the child before the monitor starts, so the mounts and files exist for that process
    // alone. Returning false ends the child with kSetupFailed, which the test takes as a reason to
    // skip.
    const auto setup = [] {
        if (unshare(CLONE_NEWNS) != 0) return false;
        // Must come before the mounts below: while the tree is still shared, they would spread
        // back to the host's own namespace.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        // Directories cannot be created freely in sysfs or debugfs, so an empty tmpfs is laid over
        // each place where the fake files are to go.
        for (const char* dir : {"/sys/devices/virtual", "/sys/kernel/debug", "/var/run"}) {
            if (mount("none", dir, "tmpfs", 0, nullptr) != 0) return false;
        }
        // The process id stays the same when the program is executed, so the heap's client is a
        // live process with a real status file under /proc, and its row is not dropped.
        const std::string pid = std::to_string(getpid());  // the program's own status file
        const std::pair<std::string, std::string> files[] = {
            {"/sys/devices/virtual/vps/flow/gdc0_src/loading", "load 37.5 %"},
            {"/sys/kernel/debug/ion/heaps/all_heap_info",
             "the heap id is 4\nheap total size 1048576\n  client shipped_test " + pid + " 4096\n"},
        };
        for (const auto& [path, text] : files) {
            // The error code is not looked at here: if a directory is missing, the file does not
            // open, and the stream's state tells so below.
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
            std::ofstream file(path);
            file << text;
            if (!file) return false;
        }
        return true;
    };
    const RunResult run = RunMonitor(KX_MONITOR_SHIPPED, {"-b", "-n", "2", "-d", "500", "-e", "gdc"},
                                     root.Environment(), setup);
    // A container may refuse the namespace or a mount even to root; that says nothing about the
    // monitor, so the test is skipped and not failed.
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == kSetupFailed)
        GTEST_SKIP() << "no private mount namespace here";
    ASSERT_TRUE(ExitedWith(run.status, 0)) << run.err;
    const std::vector<std::string> frames = BatchFrames(run.out);
    ASSERT_EQ(frames.size(), 2u) << run.out;
    // The load comes from the file laid over the fixed flow path; a program that followed the fake
    // root would find no GDC entry there.
    EXPECT_NE(frames[1].find("|           GDC0             37.5                |"),
              std::string::npos)
        << frames[1];
    // One client with 4096 bytes leaves 1048576 - 4096 = 1044480 bytes, which are 1020.0K.
    EXPECT_NE(frames[1].find("| ion_cma           1.0M     4.0K  1020.0K       |"),
              std::string::npos);
    EXPECT_NE(frames[1].find("shipped_test"), std::string::npos);
    // The bandwidth comes from the fake tool, the one part of the fake root that this run uses.
    EXPECT_NE(frames[1].find("|          Read             1534                 |"),
              std::string::npos);
}

}  // namespace
}  // namespace vantor::qvx::test
