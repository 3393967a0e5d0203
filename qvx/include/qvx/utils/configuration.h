// Every setting the platform core takes from the process environment, read
// once while the library loads.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvx/utils/backend_type.h"
#include "qvx/utils/qvx_export.h"
#include "qvx/utils/process_static.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT Configuration {
public:
    static Configuration& GetInstance();

    // These steps return nothing, so a caller learns the outcome only from the fields they leave
    // behind.
    void EnvInit();
    void LogInit();
    void BackendManage();
    void ThreadManage();
    void TaskManage();
    void CustomScheduleConfig();
    void TraceInit();
    void StatisticsInit();
    void ProfileManage();

    // Reads one core-number variable and clamps it to [0, max_count].
    int32_t BackendCoreNum(const char* env_name, uint32_t default_count, uint32_t max_count);
    void SetDeviceCoreNum(BackendType type, uint32_t count);

    // The settings are plain public fields without a lock: a write has to be complete before
    // another thread reads them, or the two race.
    int32_t schedule_priority_ = 0;
    int32_t cpu_process_thread_priority_ = 0;
    int32_t task_schedule_lb_thread_num_ = 0;
    int32_t task_schedule_common_process_thread_num_ = 0;
    int32_t client_session_thread_num_ = 0;
    int32_t server_session_recv_thread_num_ = 0;
    std::vector<int32_t> cpu_process_thread_affinity_;
    std::vector<int32_t> schedule_thread_affinity_;
    bool all_backends_default_disable_ = false;
    std::vector<int32_t> backend_core_num_;
    std::vector<uint32_t> custom_schedule_config_;
    // Independent of is_service_: the type itself does not rule out any combination of the two.
    bool relay_mode_ = false;
    bool is_service_ = false;
    int32_t max_task_num_ = 32;
    int32_t dump_intermediate_ = 0;
    std::string dump_intermediate_path_;
    std::string profiler_log_path_;
    bool enable_profiler_ = false;
    bool enable_warm_up_ = false;
    int32_t nmu_schedule_max_dispatch_cnt_ = 0;
    bool enable_mem_statistics_ = false;
    // The one switch here that starts on; the other bool fields start false.
    bool enable_cache_ = true;
    bool enable_mem_init_ = false;
    // Holds bare pointers and frees nothing, so each name must outlive its entry; a string literal
    // does.
    std::unordered_map<BackendType, const char*> backend_env_map_;

    // A copy would keep its own values and miss later changes to the shared instance.
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

private:
    // Lets the holder reach the private constructor and destructor.
    friend ProcessStatic<Configuration>;
    Configuration();
    ~Configuration();

    void ParseAffinityList(const char* env_name, std::vector<int32_t>& list);
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
