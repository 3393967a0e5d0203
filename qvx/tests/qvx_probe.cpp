// Helper program of the platform core's tests: loads the library in a
// fresh process with the environment a test gives it and prints what the
// library made of it.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "kx_mem_stub.h"
#include "kx_qvx_sys.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/lib_symbol_manager.h"
#include "qvx/utils/mem_statistics.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/trace_manager.h"
#include "test_task.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

using namespace vantor::qvx;

namespace {

// Commas go between values only, so an empty list gives an empty text and the printed line ends
// right after its equals sign.
template <typename T>
std::string Join(const std::vector<T>& values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ",";
        out += std::to_string(values[i]);
    }
    return out;
}

// Prints one key=value pair per line, with flags as 0 or 1, so that a calling test can compare
// single lines. The kxmem lines come from the stub's own counters and show what loading the
// library did to the memory module.
void PrintConfig() {
    Configuration& c = Configuration::GetInstance();
    std::cout << "relay=" << c.relay_mode_ << "\n"
              << "service=" << c.is_service_ << "\n"
              << "cores=" << Join(c.backend_core_num_) << "\n"
              << "categories=" << Join(c.custom_schedule_config_) << "\n"
              << "sched_prio=" << c.schedule_priority_ << "\n"
              << "cpu_prio=" << c.cpu_process_thread_priority_ << "\n"
              << "client_threads=" << c.client_session_thread_num_ << "\n"
              << "server_threads=" << c.server_session_recv_thread_num_ << "\n"
              << "lb_threads=" << c.task_schedule_lb_thread_num_ << "\n"
              << "common_threads=" << c.task_schedule_common_process_thread_num_ << "\n"
              << "sched_affinity=" << Join(c.schedule_thread_affinity_) << "\n"
              << "cpu_affinity=" << Join(c.cpu_process_thread_affinity_) << "\n"
              << "all_disable=" << c.all_backends_default_disable_ << "\n"
              << "max_task=" << c.max_task_num_ << "\n"
              << "dispatch=" << c.nmu_schedule_max_dispatch_cnt_ << "\n"
              << "statistics=" << c.enable_mem_statistics_ << "\n"
              << "statistics_interval=" << MemStatistics::GetInstance().PrintIntervalMs() << "\n"
              << "cache=" << c.enable_cache_ << "\n"
              << "mem_init=" << c.enable_mem_init_ << "\n"
              << "trace_type=" << static_cast<int>(QVXTraceManager::GetInstance()->trace_type_) << "\n"
              << "track_id_zero=" << (QVXTraceManager::GetInstance()->track_id_ == 0) << "\n"
              << "kxmem_open=" << kxmem_stub_open_count() << "\n"
              << "kxmem_open_calls=" << kxmem_stub_calls(KXMEM_CALL_MODULE_OPEN) << std::endl;
}

}  // namespace

// The first argument selects one command, and config is used when there is none. The exit code is
// 0 for a command that ran, and 2 for an unknown command or a library that could not be loaded;
// what the library did is told by the output alone.
int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "config";
    if (cmd == "config") {
        PrintConfig();
    } else if (cmd == "set-core") {
        // set-core <type> <count>
        Configuration& c = Configuration::GetInstance();
        // The list is printed after the call, so the caller sees what the configuration holds
        // then, whether or not the count was taken over.
        c.SetDeviceCoreNum(static_cast<BackendType>(std::atoi(argv[2])), static_cast<uint32_t>(std::atoi(argv[3])));
        std::cout << "cores=" << Join(c.backend_core_num_) << std::endl;
    } else if (cmd == "profile") {
        Configuration& c = Configuration::GetInstance();
        // The service flag has to be in place before ProfileManage runs, so that the printed
        // values are those of a service.
        if (argc > 2 && std::string(argv[2]) == "service") c.is_service_ = true;
        c.ProfileManage();
        std::cout << "profiler=" << c.enable_profiler_ << "\n"
                  << "profiler_path=" << c.profiler_log_path_ << "\n"
                  << "warm_up=" << c.enable_warm_up_ << "\n"
                  << "dump=" << c.dump_intermediate_ << "\n"
                  << "dump_path=" << c.dump_intermediate_path_ << std::endl;
    } else if (cmd == "ids") {
        // One id by default. Text that is not a number gives 0, and then the line has no ids.
        int n = argc > 2 ? std::atoi(argv[2]) : 1;
        std::vector<uint64_t> ids;
        for (int i = 0; i < n; ++i) {
            // A new task in each round, so every id printed comes from an assignment of its own
            // and not from one task asked twice.
            qvx_test::TestTask task;
            ids.push_back(task.AssignTaskId());
        }
        std::cout << "ids=" << Join(ids) << std::endl;
    } else if (cmd == "names") {
        // The relay's fixed names as this process finds them.
        std::cout << "names=" << ServerMessageQueues::GetPidFile() << "," << ServerMessageQueues::GetPidLock() << ","
                  << ClientMessageQueues::GetPidFile(7) << "," << ClientMessageQueues::GetRequestQueueName(7) << ","
                  << UniqueTaskIdShmName() << std::endl;
    } else if (cmd == "nmu-symbols") {
        // A missing argument or "-" means that no library is loaded, which shows the symbols as
        // this process has them by itself.
        if (argc > 2 && std::string(argv[2]) != "-") {
            // RTLD_GLOBAL makes the library's symbols visible to lookups across the whole process.
            // The load comes before the symbol manager is first asked for below, so that its
            // lookups can find them.
            if (dlopen(argv[2], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
                std::cout << "dlopen failed: " << dlerror() << std::endl;
                return 2;
            }
        }
        NmuLibSymbolManager& s = NmuLibSymbolManager::GetInstance();
        // Each line tells only whether a function was found: 1 for a pointer that is set, 0 for
        // null. The last one checks that a second GetInstance gives the same object.
        std::cout << "bind=" << (s.kx_nmu_task_bind_core_func_ != nullptr) << "\n"
                  << "lock=" << (s.kx_nmu_core_lock_func_ != nullptr) << "\n"
                  << "unlock=" << (s.kx_nmu_core_unlock_func_ != nullptr) << "\n"
                  << "iova=" << (s.kx_nmu_map_iova_info_func_ != nullptr) << "\n"
                  << "same=" << (&s == &NmuLibSymbolManager::GetInstance()) << std::endl;
    } else if (cmd == "l2m-alloc") {
        // Without the labelled allocator a level-2 request reaches the common one.
        KxmemLibSymbolManager& k = KxmemLibSymbolManager::GetInstance();
        kxQVXSysMem mem{};
        int32_t ret = kxQVXMallocMem(&mem, 64, true, KX_QVX_MEM_USAGE_DSP, 0, "l2", KX_QVX_MEM_DETAIL_OTHERS,
                                     KX_QVX_MEM_LOCATION_L2M);
        // The flags are the ones the stub saw in its last allocation, so they show what the
        // request was turned into on its way down. They are printed in hex, and std::dec then puts
        // the stream back to decimal.
        std::cout << "labelled=" << (k.kx_mem_scatter_alloc_com_buf_with_label_func_ != nullptr) << "\n"
                  << "ret=" << ret << "\n"
                  << "flags=0x" << std::hex << kxmem_stub_last_alloc_flags() << std::dec << std::endl;
        // Only a successful allocation has something to give back.
        if (ret == 0) kxQVXFree(&mem);
    } else if (cmd == "trace") {
        // One event from a named thread and one from an unnamed one.
        qvx_test::TestTask task;
        // The id is assigned before either thread starts, as both read it through a reference to
        // the task.
        task.AssignTaskId();
        std::thread named([&task] {
            // The thread names itself before its first event, so that the name is there when the
            // event is written.
            pthread_setname_np(pthread_self(), "probe-worker");
            QvxTraceInstant("ProbeEvent", task.task_id_, QvxTaskInfo(&task));
            QvxTraceInstant("ProbeEvent2", task.task_id_, QvxTaskInfo(&task));
            // A scope ends under its own name, whether it keeps it by pointer
            // or holds a copy of a text that is gone by then.
            QvxTraceScope borrowed("ProbeScope", task.task_id_);
            // The joined text is a temporary that is gone at the end of this statement, so the
            // scope must hold its own copy. Scopes end in reverse order: this one closes first,
            // then borrowed.
            QvxTraceScope copied(std::string("ProbeScope") + "Copy", task.task_id_);
        });
        // Joined before the next thread starts, so the two threads never write events at the same
        // time.
        named.join();
        std::thread unnamed([&task] {
            // On Linux a new thread takes over its creator's name, so it has to be emptied
            // explicitly to count as unnamed.
            pthread_setname_np(pthread_self(), "");
            // Here the task info is built without a task, though the id is still passed.
            QvxTraceInstant("ProbeEvent3", task.task_id_, QvxTaskInfo());
        });
        unnamed.join();
        std::cout << "trace_type=" << static_cast<int>(QVXTraceManager::GetInstance()->trace_type_) << std::endl;
    } else if (cmd == "timer") {
        Timer timer("ProbeTimer::Scope");
        // Read after the timer was made, so when the loop has seen 2500 units pass, the timer's
        // scope has lasted at least as long.
        uint64_t start = TimeUtil::CurrentTs();  // not earlier than the timer's own start
        while (TimeUtil::CurrentTs() - start < 2500) {
        }
    } else if (cmd == "trace-shutdown") {
        // The two lines let the caller see both that the callback ran and that control came back
        // afterwards.
        TraceShutdown([] { std::cout << "callback ran" << std::endl; });
        std::cout << "after TraceShutdown" << std::endl;
    } else {
        std::cout << "unknown command " << cmd << std::endl;
        return 2;
    }
    // Log records are written by the log library's own thread.
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return 0;
}
