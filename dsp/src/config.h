// Process-wide configuration of the DSP client, from the KX_DSP_ variables
// and the platform configuration; building it opens the driver session of
// every DSP core.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace vantor::dsp {

class Config {
public:
    // The process-wide record, built by the first call.
    static Config& GetIns();

    // Builds a record from the environment and opens the driver sessions.
    Config();

    // Opens (closes) the driver sessions of cores 0 to core count - 1; 0 or
    // the first failing driver code.
    int DspInit();
    int DspDeinit();

    int32_t log_level_ = 3;
    int32_t vdsp_log_level_ = 4;
    bool write_vdsp_log_to_arm_ = true;
    bool enable_config_vdsp_ = false;
    int32_t pid_ = 0;
    int32_t timeout_ms_ = 500;
    int32_t core_num_ = 0;
    bool enable_monitor_ = true;
};

// Closes the driver sessions at process exit, with the action the
// configuration installed, in the process that installed it only: a forked
// child's exit leaves its parent's sessions open. A host thread's first
// call may make the configuration while another thread's exit runs: the
// action is kept and taken under a lock of its own, which the fork takes
// (fork_locks.def), and one installed once the exit action has run is run
// at once, so that the sessions it stands for are closed all the same.
class DspDeInitializer {
public:
    // Runs the action at the exit of the process that installed it, and
    // leaves the object whole (kx_static::ProcessStatic).
    void EndAtExit();
    void Install(std::function<void()> action);
    // For the fork under way on this thread (kx_fork::TakeForFork).
    bool TakeForFork();

private:
    std::mutex lock_;
    std::function<void()> action_;
    uint64_t installed_in_ = 0;
    // Whether this process's exit action has run.
    bool ended_ = false;
};

// Closes the driver sessions of cores 0 to count - 1; 0 or the first
// failing driver code.
int DeinitCores(int32_t count);

}  // namespace vantor::dsp
