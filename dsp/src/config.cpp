#include "config.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dsp_log.h"
#include "kx_vdsp_core.h"
#include "qvx/utils/backend_type.h"
#include "qvx/utils/configuration.h"

namespace vantor::dsp {

namespace {

DspDeInitializer g_deinitializer;

// A decimal number with optional sign and leading blanks; trailing text is
// ignored. A value without a number or outside 32 bits keeps the default.
void ReadInt(const char* name, int32_t* field) {
    const char* text = std::getenv(name);
    if (text == nullptr) return;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        // Worded as the platform core words its own variables' warnings.
        DSP_LOGW("Env {} has invalid value \"{}\", here it is treated as unset", name, text);
        return;
    }
    *field = static_cast<int32_t>(value);
}

void ReadFlag(const char* name, bool* field) {
    const char* text = std::getenv(name);
    if (text != nullptr) *field = std::strcmp(text, "true") == 0;
}

}  // namespace

Config& Config::GetIns() {
    static Config config;
    return config;
}

Config::Config() {
    pid_ = static_cast<int32_t>(getpid());
    const auto& platform = qvx::Configuration::GetInstance();
    if (platform.backend_core_num_.size() > qvx::BackendType::DSP) {
        core_num_ = platform.backend_core_num_[qvx::BackendType::DSP];
    }

    // DSP at its default level first, so that a warning about the variable
    // that sets it is written.
    qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SetLogLevel(
        kDspModule, static_cast<qvx::vnlog_wrapper::LogLevel>(log_level_));
    ReadInt("KX_DSP_LOG_LEVEL", &log_level_);
    qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SetLogLevel(
        kDspModule, static_cast<qvx::vnlog_wrapper::LogLevel>(log_level_));
    std::fprintf(stdout, "[DSP]: log level = %d\n", log_level_);
    std::fflush(stdout);

    ReadInt("KX_DSP_VDSP_LOG_LEVEL", &vdsp_log_level_);
    if (vdsp_log_level_ <= 0) vdsp_log_level_ = 4;
    ReadFlag("KX_DSP_WRITE_VDSP_LOG_TO_ARM", &write_vdsp_log_to_arm_);
    ReadFlag("KX_DSP_ENABLE_CONFIG_VDSP", &enable_config_vdsp_);
    ReadFlag("KX_DSP_ENABLE_MONITOR", &enable_monitor_);

    DspInit();
    const int32_t count = core_num_;
    g_deinitializer.Install([count] { DeinitCores(count); });
}

int Config::DspInit() {
    for (int32_t core = 0; core < core_num_; ++core) {
        const int rc = kx_vdsp_init(static_cast<uint32_t>(core));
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
        const int rc = kx_vdsp_deinit(static_cast<uint32_t>(core));
        if (rc != 0) {
            DSP_LOGE("Deinit vdsp core {} smmu failed, return {}", core, rc);
            return rc;
        }
    }
    return 0;
}

DspDeInitializer::~DspDeInitializer() {
    if (action_) action_();
    action_ = nullptr;
}

void DspDeInitializer::Install(std::function<void()> action) { action_ = std::move(action); }

}  // namespace vantor::dsp
