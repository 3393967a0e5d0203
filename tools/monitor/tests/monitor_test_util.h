// Fixtures of the monitor's tests: a fake system tree, fake DSP client
// tables, child processes that stand for clients, and the monitor program
// run as a child with pipes or under a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantor::qvx::test {

inline constexpr auto kGenerous = std::chrono::seconds(30);

// A private directory standing for "/", removed with everything in it. The
// monitor's paths and shared-memory names are pointed at it through the
// environment of this process (and of the children it starts).
class FakeRoot {
public:
    FakeRoot();
    ~FakeRoot();
    FakeRoot(const FakeRoot&) = delete;
    FakeRoot& operator=(const FakeRoot&) = delete;

    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& rel) const { return dir_ + rel; }
    const std::string& ShmPrefix() const { return shm_prefix_; }
    std::string ShmName(const std::string& name) const { return "/" + shm_prefix_ + name.substr(1); }
    void MkDir(const std::string& rel) const;
    void Write(const std::string& rel, const std::string& text) const;
    std::string Read(const std::string& rel) const;
    bool Exists(const std::string& rel) const;
    // The DDR tool stand-in in <root>/bin; `exit_status` other than 0 makes
    // it fail at once, or, with `until_stopped`, once StopDdrTool is called.
    void InstallDdrTool(int exit_status = 0, bool until_stopped = false) const;
    void StopDdrTool() const { Write("/ddr_tool.stop", ""); }
    std::string DdrToolArguments() const { return Read("/ddr_tool"); }
    // Environment for a monitor child: root, prefix, PATH and the tool log.
    std::map<std::string, std::string> Environment() const;
    void NoteShm(const std::string& name) { shm_names_.push_back(name); }

private:
    std::string dir_;
    std::string shm_prefix_;
    std::vector<std::string> shm_names_;
};

// One DSP core's table and lock file as a client lays them out.
struct FakeDspTable {
    FakeDspTable(FakeRoot& root, uint32_t core, uint64_t magic = 0xafaf3b8a40992fd3ull);
    ~FakeDspTable();
    FakeDspTable(const FakeDspTable&) = delete;
    FakeDspTable& operator=(const FakeDspTable&) = delete;

    void Claim(uint32_t slot, int32_t pid);
    void SetBusy(uint32_t mask);
    uint32_t FreeMask() const;
    uint32_t BusyMask() const;
    int32_t Pid(uint32_t slot) const;

    struct Layout;
    Layout* table = nullptr;
};

// A child process that waits until it is ended (stands for a DSP client or
// any live process).
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t Pid() const { return pid_; }
    // Kills it and waits until it is a zombie, not reaped: its pid stays
    // valid and its process descriptor readable.
    void KillKeepZombie();
    void Reap();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Writes one event message into the FIFO of the fake root.
bool SendDspEvent(const FakeRoot& root, int32_t pid, uint32_t slot);

struct RunResult {
    int status = -1;  // as from waitpid
    std::string out;
    std::string err;
    bool timed_out = false;
};

// Runs the program with the arguments; standard input from /dev/null.
// `child_setup`, when given, runs in the child before the program starts;
// when it fails the child ends with status kSetupFailed.
inline constexpr int kSetupFailed = 77;
RunResult RunMonitor(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     const std::function<bool()>& child_setup = {});

// The program under a pseudo-terminal of the given size.
class PtyMonitor {
public:
    PtyMonitor(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, unsigned short rows,
               unsigned short cols);
    ~PtyMonitor();
    PtyMonitor(const PtyMonitor&) = delete;
    PtyMonitor& operator=(const PtyMonitor&) = delete;

    // Reads until the output holds `text` (after `from`), within the bound.
    bool WaitFor(const std::string& text, size_t from = 0);
    // Counts occurrences as the output grows until there are `count`.
    bool WaitForCount(const std::string& text, size_t count);
    void Send(const std::string& bytes);
    void Signal(int signal_number);
    // Reads until the program ends; returns its wait status, -1 on time-out.
    int WaitExit();
    const std::string& Output() const { return output_; }
    termios Terminal() const;
    pid_t Pid() const { return pid_; }

private:
    bool ReadSome(std::chrono::steady_clock::time_point deadline);

    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string output_;
};

size_t CountOf(const std::string& text, const std::string& what);
// Frames of batch output, cut at the top border lines.
std::vector<std::string> BatchFrames(const std::string& out);

}  // namespace vantor::qvx::test
