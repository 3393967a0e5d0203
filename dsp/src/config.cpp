#include "config.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "dsp_log.h"
#include "fork_locks.h"
#include "kx_vdsp_core.h"
#include "qvx/utils/backend_type.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/env_util.h"
#include "qvx/utils/process_static.h"

namespace vantor::dsp {

namespace {

// Kept through the exit: a making of the record on another thread may
// still install its action while the exit runs.
kx_static::ProcessStatic<DspDeInitializer> g_deinitializer;
constinit qvx::MadeOnce<Config> made_config;

void ReadFlag(const char* name, bool* field) {
    const char* text = std::getenv(name);
    if (text != nullptr) *field = std::strcmp(text, "true") == 0;
}

}  // namespace

Config& Config::GetIns() {
    // Without a guard a fork could copy held: a child forked while its
    // parent made the record makes its own.
    return made_config.Get([] { return new Config; });
}

Config::Config() {
    pid_ = static_cast<int32_t>(getpid());
    const auto& platform = qvx::Configuration::GetInstance();
    if (platform.backend_core_num_.size() > qvx::BackendType::DSP) {
        core_num_ = platform.backend_core_num_[qvx::BackendType::DSP];
    }

    // Read, set and warned about as the platform core's modules are: a level
    // the log library would refuse takes the default, and the warning is
    // this module's record, which a program that silences the platform core
    // still sees.
    log_level_ = qvx::env::SetModuleLogLevel("KX_DSP_LOG_LEVEL", kDspModule);

    vdsp_log_level_ = qvx::env::IntOr("KX_DSP_VDSP_LOG_LEVEL", vdsp_log_level_, kDspModule);
    if (vdsp_log_level_ <= 0) vdsp_log_level_ = 4;
    ReadFlag("KX_DSP_WRITE_VDSP_LOG_TO_ARM", &write_vdsp_log_to_arm_);
    ReadFlag("KX_DSP_ENABLE_CONFIG_VDSP", &enable_config_vdsp_);
    ReadFlag("KX_DSP_ENABLE_MONITOR", &enable_monitor_);

    DspInit();
    const int32_t count = core_num_;
    g_deinitializer.Get().Install([count] { DeinitCores(count); });
}

int Config::DspInit() {
    for (int32_t core = 0; core < core_num_; ++core) {
        const int rc = InDriver([core] { return kx_vdsp_init(static_cast<uint32_t>(core)); });
        if (rc != 0) {
            DSP_LOGE("Init vdsp core {} smmu failed, return {}", core, rc);
            return rc;
        }
    }
    return 0;
}

int Config::DspDeinit() { return DeinitCores(core_num_); }

int DeinitCores(int32_t count) {
    for (int32_t core = 0; core < count; ++core) {
        const int rc = InDriver([core] { return kx_vdsp_deinit(static_cast<uint32_t>(core)); });
        if (rc != 0) {
            DSP_LOGE("Deinit vdsp core {} smmu failed, return {}", core, rc);
            return rc;
        }
    }
    return 0;
}

void DspDeInitializer::EndAtExit() {
    std::function<void()> action;
    {
        // Held for the moves alone: the action calls the driver.
        const std::lock_guard<std::mutex> hold(lock_);
        if (installed_in_ == qvx::ThisProcessMark()) action = std::move(action_);
        action_ = nullptr;
        ended_ = true;
    }
    if (action) action();
}

void DspDeInitializer::Install(std::function<void()> action) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!ended_) {
            action_ = std::move(action);
            installed_in_ = qvx::ThisProcessMark();
            return;
        }
    }
    // The exit action ran before this making of the configuration ended.
    if (action) action();
}

bool DspDeInitializer::TakeForFork() { return kx_fork::TakeForFork(lock_); }

void TakeForForkExitAction() { g_deinitializer.Get().TakeForFork(); }

// The child's copy is its parent's: its own exit leaves the action, which
// stands for its parent's sessions.
void InChildAfterForkExitAction() {}

}  // namespace vantor::dsp
