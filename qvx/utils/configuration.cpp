#include "qvx/utils/configuration.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "kx_qvx.h"
#include "qvx/utils/device_util.h"
#include "qvx/utils/env_util.h"
#include "qvx/utils/mem_statistics.h"
#include "qvx/utils/trace_manager.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

using vnlog_wrapper::LogLevel;
using vnlog_wrapper::VantorLogWrapper;

// A setting of the log file; the log library takes 1 to max and refuses the
// whole file for a value beyond.
struct LogFileSetting {
    const char* env_name;
    int32_t default_value;
    int32_t max_value;
    const char* what;
    const char* unit;
};

// The log library's limits for the files' size together and the rotated files.
constexpr LogFileSetting kLogMaxSize{"KX_QVX_LOG_MAX_SIZE", 1024,
                                     static_cast<int32_t>(vnlog_wrapper::kMaxLogFileSizeMiB),
                                     "the log files' size budget", " MiB"};
constexpr LogFileSetting kLogRotateNum{"KX_QVX_LOG_ROTATE_NUM", 16,
                                       static_cast<int32_t>(vnlog_wrapper::kMaxLogRotateNum),
                                       "the number of rotated log files", ""};

// The setting's value, or its default for a value out of range; refused
// tells that a value was replaced.
int32_t ReadLogFileSetting(const LogFileSetting& setting, bool& refused) {
    int32_t value = env::IntOr(setting.env_name, setting.default_value);
    refused = value < 1 || value > setting.max_value;
    return refused ? setting.default_value : value;
}

void WarnRefusedFileSetting(const LogFileSetting& setting) {
    QVX_LOGW("Env {} is \"{}\", but {} is 1 to {}{}: the log file keeps the default of {}{}",
             setting.env_name, env::Text(setting.env_name).value_or(""), setting.what, setting.max_value,
             setting.unit, setting.default_value, setting.unit);
}

}  // namespace

Configuration& Configuration::GetInstance() {
    static ProcessStatic<Configuration> instance;
    return instance.Get();
}

Configuration::Configuration() {
    EnvInit();
    LogInit();
    BackendManage();
    ThreadManage();
    TaskManage();
    CustomScheduleConfig();
    TraceInit();
    StatisticsInit();
}

Configuration::~Configuration() = default;

void Configuration::EnvInit() {
    backend_env_map_ = {
        {NMU, "KX_QVX_ENABLE_NMU_BACKEND_CORE_NUM"},       {DSP, "KX_QVX_ENABLE_DSP_BACKEND_CORE_NUM"},
        {GDC, "KX_QVX_ENABLE_GDC_BACKEND_CORE_NUM"},       {STITCH, "KX_QVX_ENABLE_STITCH_BACKEND_CORE_NUM"},
        {VPU, "KX_QVX_ENABLE_VPU_BACKEND_CORE_NUM"},       {JPU, "KX_QVX_ENABLE_JPU_BACKEND_CORE_NUM"},
        {PYM, "KX_QVX_ENABLE_PYM_BACKEND_CORE_NUM"},       {ISP, "KX_QVX_ENABLE_ISP_BACKEND_CORE_NUM"},
        {CPU, "KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM"},
    };
    if (env::IsTrue("KX_QVX_ENABLE_RELAY_MODE")) relay_mode_ = true;
}

void Configuration::LogInit() {
    // The log core sizes its records when it is built, which the first
    // record that passes the level check does: the payload size is read
    // without a word before that, and an unreadable one warned about below.
    const auto payload_text = env::Text("_KX_VNLOG_MAX_PAYLOAD_SIZE_");
    const auto payload = payload_text ? env::ParseInt(payload_text->c_str()) : std::nullopt;
    if (!VantorLogWrapper::SetMaxPayloadSize(payload.value_or(1024))) {
        // The log library's own text names its internal block size and an
        // error number it keeps for no known error: name the variable.
        // Only a value given can be refused: the default fits.
        const bool too_large = payload.value_or(1024) > 0;
        std::cerr << "Env _KX_VNLOG_MAX_PAYLOAD_SIZE_ is \"" << *payload_text << "\", but "
                  << (too_large ? "a log record of that payload would not fit in 32 bits"
                                : "a log record's payload is at least 1 byte")
                  << ": records keep a payload of 1024 bytes" << std::endl;
    }
    VantorLogWrapper* wrapper = VantorLogWrapper::Instance();
    if (env::IsTrue("KX_QVX_USE_PLOG")) {
        wrapper->ToggleSinkEnable("plog", true);
        wrapper->ToggleSinkEnable("console", false);
    }
    // The payload warning is a QVX record: QVX is at its default level
    // before its own variable is read. A warning about a module's level is
    // that module's record, written once the module has its level.
    wrapper->SetLogLevel(kQvxModule, static_cast<LogLevel>(3));
    if (payload_text && !payload) env::WarnUnreadable("_KX_VNLOG_MAX_PAYLOAD_SIZE_", payload_text->c_str());
    env::SetModuleLogLevel("KX_QVX_LOG_LEVEL", kQvxModule);
    std::cout << "[QVX]: QVX version = " << kxQVXGetVersion() << std::endl;
    env::SetModuleLogLevel("KX_VP_LOG_LEVEL", "VP");
    env::SetModuleLogLevel("KX_NN_LOG_LEVEL", kDnnModule);
    env::SetModuleLogLevel("KX_HPL_LOG_LEVEL", "HPL");
    if (auto path = env::Text("KX_QVX_LOG_PATH")) {
        // A size or count the log library refuses would cost the whole file:
        // it is written with the default instead, and the refusal said after
        // the file is enabled, so that the file holds it too.
        bool size_refused = false;
        bool rotate_refused = false;
        int32_t max_size = ReadLogFileSetting(kLogMaxSize, size_refused);
        int32_t rotate_num = ReadLogFileSetting(kLogRotateNum, rotate_refused);
        // A file that cannot be written would otherwise be lost without a word.
        if (!wrapper->SetFileSinkConfig(*path, static_cast<uint64_t>(max_size), static_cast<uint32_t>(rotate_num),
                                        nullptr, true)) {
            // Taken before the log call, whose level check clears it.
            std::string reason = wrapper->GetErrorMsg();
            if (!reason.empty() && reason.back() == '\n') reason.pop_back();
            QVX_LOGW("Env KX_QVX_LOG_PATH is \"{}\", but no log file is written there: {}", *path, reason);
        }
        if (size_refused) WarnRefusedFileSetting(kLogMaxSize);
        if (rotate_refused) WarnRefusedFileSetting(kLogRotateNum);
    }
    if (auto level = env::Int("_KX_VNLOG_UNBUFFERED_LEVEL_")) {
        if (env::IsLogLevel(*level)) {
            wrapper->SetUnbufferedLevel(static_cast<LogLevel>(*level));
        } else {
            env::WarnRefusedLevel("_KX_VNLOG_UNBUFFERED_LEVEL_", "records stay buffered below level 6 (never)");
        }
    }
}

void Configuration::BackendManage() {
    all_backends_default_disable_ = env::IntOr("KX_QVX_ALL_BACKENDS_DEFAULT_DISABLE", 0) != 0;
    backend_core_num_.assign(kBackendTypeNum, 0);
    SetDeviceCoreNum(GDC, static_cast<uint32_t>(GetGdcDeviceNum()));
    SetDeviceCoreNum(STITCH, static_cast<uint32_t>(GetStitchDeviceNum()));
    SetDeviceCoreNum(JPU, static_cast<uint32_t>(GetJpuDeviceNum()));
    SetDeviceCoreNum(VPU, static_cast<uint32_t>(GetVpuDeviceNum()));
    SetDeviceCoreNum(DSP, static_cast<uint32_t>(GetDspDeviceNum()));
    SetDeviceCoreNum(PYM, static_cast<uint32_t>(GetPymDeviceNum()));
    SetDeviceCoreNum(ISP, static_cast<uint32_t>(GetIspDeviceNum()));
    SetDeviceCoreNum(CPU, 6);
    if (backend_core_num_[CPU] == 0) backend_core_num_[CPU] = -1;
    custom_schedule_config_.assign(kBackendTypeNum, 0);
}

int32_t Configuration::BackendCoreNum(const char* env_name, uint32_t default_count, uint32_t max_count) {
    int32_t value;
    if (auto read = env::Int(env_name)) {
        value = *read;
    } else if (all_backends_default_disable_) {
        value = 0;
    } else {
        value = static_cast<int32_t>(default_count);
    }
    int32_t max_value = static_cast<int32_t>(max_count);
    if (value > max_value) {
        QVX_LOGW("{} is invalid, max is {}, but get {}, here instead of using the max value", env_name, max_value,
                 value);
        return max_value;
    }
    if (value < 0) {
        QVX_LOGW("{} is invalid, min is 0, but get {}, here instead of using the min value", env_name, value);
        return 0;
    }
    return value;
}

void Configuration::SetDeviceCoreNum(BackendType type, uint32_t count) {
    if (backend_core_num_.size() < static_cast<size_t>(kBackendTypeNum)) backend_core_num_.resize(kBackendTypeNum, 0);
    if (type == CPU) {
        backend_core_num_[CPU] = BackendCoreNum(backend_env_map_[CPU], count, 127);
        return;
    }
    if (type == GPU) {
        backend_core_num_[GPU] = static_cast<int32_t>(count);
        return;
    }
    auto it = backend_env_map_.find(type);
    if (it == backend_env_map_.end()) {
        QVX_LOGE("SetDeviceCoreNum failed, invalid backend type: {}", static_cast<int>(type));
        return;
    }
    backend_core_num_[type] = BackendCoreNum(it->second, count, count);
}

void Configuration::ParseAffinityList(const char* env_name, std::vector<int32_t>& list) {
    auto value = env::Text(env_name);
    if (!value) return;
    const std::string& text = *value;
    size_t pos = 0;
    while (true) {
        size_t end = text.find(':', pos);
        std::string piece = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        auto number = env::ParseInt(piece.c_str());
        if (!number) {
            // A piece without a number names no core.
            QVX_LOGW("Invalid affinity core id {} in env {}", piece, text);
        } else if (*number < 0) {
            QVX_LOGW("Invalid affinity core id {} in env {}", piece, text);
        } else {
            list.push_back(*number);
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
}

void Configuration::ThreadManage() {
    schedule_priority_ = env::IntOr("KX_QVX_SCHEDULE_PRIORITY", 1);
    cpu_process_thread_priority_ = env::IntOr("KX_QVX_CPU_PROCESS_THREAD_PRIORITY", 0);
    // A negative thread count would start no thread without a word; so would
    // 0 where nothing else does the threads' work. The client-session count
    // is used by nothing.
    client_session_thread_num_ = env::NonNegativeIntOr("KX_QVX_CLIENT_SESSION_THREAD_NUM", 1);
    server_session_recv_thread_num_ = env::PositiveIntOr("KX_QVX_SERVER_SESSION_RECV_THREAD_NUM", 1);
    task_schedule_lb_thread_num_ = env::NonNegativeIntOr("KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM", 0);
    task_schedule_common_process_thread_num_ =
        env::NonNegativeIntOr("KX_QVX_TASK_SCHEDULE_COMMON_PROCESS_THREAD_NUM", relay_mode_ ? 1 : 0);
    ParseAffinityList("KX_QVX_SCHEDULE_THREAD_SET_AFFINITY", schedule_thread_affinity_);
    ParseAffinityList("KX_QVX_CPU_PROCESS_THREAD_SET_AFFINITY", cpu_process_thread_affinity_);
}

void Configuration::TaskManage() {
    auto value = env::Int("KX_QVX_MAX_TASK_NUM");
    max_task_num_ = value.value_or(32);
    if (value && *value <= 0) {
        std::cout << "Max task num " << *value << " is set in env is invalid, here replace with default value 32"
                  << std::endl;
        max_task_num_ = 32;
    }
}

void Configuration::CustomScheduleConfig() {
    if (auto value = env::Int("KX_QVX_CUSTOM_SCHEDULE_CONFIG")) {
        int32_t v = *value;
        if (v == 1) {
            custom_schedule_config_[NMU] = 1;
            custom_schedule_config_[CPU] = 0;
            backend_core_num_[CPU] = 0;
        } else if (v >= 2) {
            QVX_LOGW("Unsupport custom schedule config set {}", v);
        }
        if (v >= 1) QVX_LOGD("Custom schedule config set {}", v);
    }
    // With 0 places per core no NMU op would ever be dispatched.
    nmu_schedule_max_dispatch_cnt_ = env::PositiveIntOr("_KX_QVX_NMU_SCHEDULE_MAX_DISPATCH_CNT_", 3);
    QVX_LOGD("Nmu schedule max dispatch count: {}", nmu_schedule_max_dispatch_cnt_);
}

void Configuration::TraceInit() { QVXTraceManager::GetInstance()->SetTrackId(relay_mode_); }

void Configuration::StatisticsInit() {
    if (auto path = env::Text("_KX_QVX_MEM_STATISTICS_SAVE_PATH_")) {
        enable_mem_statistics_ = true;
        uint64_t interval = env::Unsigned("_KX_QVX_MEM_STATISTICS_PRINT_INTERVAL_").value_or(1000);
        MemStatistics::GetInstance().Start(*path, interval);
        QVX_LOGD("Memory statistics save path: {}, print interval: {} ms", *path, interval);
    }
    if (env::IsFalse("_KX_QVX_ENABLE_CACHE_")) {
        enable_cache_ = false;
        QVX_LOGD("Disable cache");
    }
    if (env::IsTrue("_KX_QVX_ENABLE_MEM_INIT_")) {
        enable_mem_init_ = true;
        QVX_LOGD("enable memory init, all bytes will be initialized to 0x02");
    }
}

void Configuration::ProfileManage() {
    if (env::IsSet("_KX_QVX_DUMP_INTERMEDIATE_")) {
        dump_intermediate_ = env::IntOr("_KX_QVX_DUMP_INTERMEDIATE_", 0);
        if (dump_intermediate_ != 0) {
            auto path = env::Text("_KX_QVX_DUMP_INTERMEDIATE_PATH_");
            if (!path || path->empty()) {
                dump_intermediate_path_ = "./";
            } else {
                dump_intermediate_path_ = *path;
                if (dump_intermediate_path_.back() != '/') dump_intermediate_path_ += "/";
            }
            QVX_LOGD("Dump intermediate path: {}", dump_intermediate_path_);
        }
    } else {
        dump_intermediate_ = 0;
    }
    if (auto path = env::Text("_KX_QVX_PROFILER_LOG_PATH_")) {
        profiler_log_path_ = *path;
        enable_profiler_ = !relay_mode_ || is_service_;
    }
    if (env::IsTrue("_KX_QVX_ENABLE_WARM_UP_")) enable_warm_up_ = true;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
