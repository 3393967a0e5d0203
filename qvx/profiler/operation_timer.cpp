/*
 * Gathers durations per name and reports their minimum, maximum and average as JSON in
 * profiler.log and as tables in profiler.csv. UpdateTimerMap adds samples under mutex_; JsonStr
 * copies them under that lock, then formats without it, so samples are not held up by file writes.
 * Profile serializes whole reports with report_mutex_. In a service with the profiler enabled, a
 * thread calls Profile once per period until EndAtExit writes a last report and clears enabled_.
 */
#include "qvx/profiler/operation_timer.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvx/utils/configuration.h"
#include "profiler/profile_period.h"
#include "qvx/utils/thread.h"
#include "qvx/utils/env_util.h"
#include "utils/fork_locks.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr const char* kTaskRunningTime = "TaskRunningTime";
constexpr const char* kNmuMarker = "-NMU-";
constexpr const char* kSeparator = "^*^";
constexpr int32_t kDefaultPeriodSeconds = 3;

nlohmann::json Values(double min_ms, double max_ms, double avg_ms) {
    return nlohmann::json{{"min_time", min_ms}, {"max_time", max_ms}, {"avg_time", avg_ms}};
}

// The search restarts from the front after each erase, so a match formed by the joined ends goes
// too: removing ^*^ from ^^*^*^ leaves ^*^ and then nothing. The text to remove must not be empty,
// or the loop would never end.
std::string RemoveAll(std::string text, const std::string& what) {
    size_t pos;
    while ((pos = text.find(what)) != std::string::npos) text.erase(pos, what.size());
    return text;
}

// The order average, maximum, minimum matches the CSV headings; a missing value is written as
// null.
std::string Row(const nlohmann::json& entry) {
    auto value = [&entry](const char* key) {
        return entry.contains(key) ? entry[key].dump() : std::string("null");
    };
    return value("avg_time") + "," + value("max_time") + "," + value("min_time");
}

LockOfMadeOnce<OperationTimer> timer_for_fork;

}  // namespace

OperationTimer& OperationTimer::GetInstance() {
    // A child's exit leaves its parent's timer: its profile thread is not
    // there, and the times are the parent's.
    static ProcessStatic<OperationTimer> instance;
    return instance.Get();
}

void TakeForForkOperationTimer() { timer_for_fork.Take(); }
void InChildAfterForkOperationTimer() {}

OperationTimer::OperationTimer() {
    timer_for_fork.Made(this);
    const Configuration& config = Configuration::GetInstance();
    // Must be set before the thread starts, because RegularProfile returns for good if it finds
    // the timer disabled.
    enabled_.store(config.enable_profiler_);
    if (config.enable_profiler_ && config.is_service_) {
        profile_thread_ = std::make_shared<Thread>("ProfileLog", config.schedule_priority_, SCHED_FIFO,
                                                   std::vector<int>(config.schedule_thread_affinity_.begin(),
                                                                    config.schedule_thread_affinity_.end()),
                                                   &OperationTimer::RegularProfile, this);
    }
}

OperationTimer::~OperationTimer() = default;

void OperationTimer::EndAtExit() {
    // The last report; the profile thread ends at its next wake, and the
    // times a host's thread still adds go nowhere.
    if (enabled_.load()) Profile();
    {
        // Clearing the flag under the sleeper's mutex keeps it from falling between the sleeper's
        // check and its wait; otherwise the notification could be missed and the thread would
        // sleep out its period.
        std::lock_guard<std::mutex> lock(sleep_mutex_);
        enabled_.store(false);
    }
    sleep_cond_.notify_all();
    // Let go rather than joined: the exit waits for no report's write, and
    // the timer is never freed, so the thread may finish at its own pace.
    if (profile_thread_ && profile_thread_->thread_ && profile_thread_->thread_->joinable())
        profile_thread_->thread_->detach();
}

void OperationTimer::UpdateTimerMap(std::string name, uint64_t duration_us) {
    if (name.empty()) name = "Unknown";
    const bool warm_up = Configuration::GetInstance().enable_warm_up_;
    std::lock_guard<std::mutex> lock(mutex_);
    // With warm-up on, the first sample of each name is dropped, so a name seen just once does not
    // appear in the report.
    if (warm_up && warm_up_set_.insert(name).second) return;
    auto it = timer_map_.find(name);
    if (it != timer_map_.end()) {
        TimerInfo& info = it->second;
        info.count += 1;
        info.max = std::max(info.max, duration_us);
        info.min = std::min(info.min, duration_us);
        info.total += duration_us;
        return;
    }
    // The first sample sets minimum, maximum and total alike; a minimum starting at 0 would never
    // rise. It also makes count at least 1, which the average in JsonStr divides by.
    timer_map_[name] = TimerInfo{1, duration_us, duration_us, duration_us};
    // The size is read before the name is inserted, so names are numbered 0, 1, 2 in the order
    // they are first recorded.
    int32_t index = static_cast<int32_t>(order_map_.size());
    order_map_[name] = index;
}

std::string OperationTimer::JsonStr() {
    struct Entry {
        std::string name;
        TimerInfo info;
        int32_t order;
    };
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [name, info] : timer_map_) entries.push_back({name, info, order_map_[name]});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });

    nlohmann::json report = nlohmann::json::object();
    double nmu_min = 0, nmu_max = 0, nmu_avg = 0, cpu_min = 0, cpu_max = 0, cpu_avg = 0;
    for (const auto& e : entries) {
        // Samples are in microseconds and reports in milliseconds: a total of 4500 over 3 samples
        // gives an average of 1.5.
        double min_ms = static_cast<double>(e.info.min) / 1000;
        double max_ms = static_cast<double>(e.info.max) / 1000;
        double avg_ms = static_cast<double>(e.info.total) / static_cast<double>(e.info.count) / 1000;
        if (e.name == kTaskRunningTime) {
            report["task_latency"][kTaskRunningTime] = Values(min_ms, max_ms, avg_ms);
        } else if (e.name.find(kNmuMarker) == std::string::npos) {
            QVX_LOGD("{} is cpu node!", e.name);
            report["model_latency"][e.name] = Values(min_ms, max_ms, avg_ms);
            // These add up the figures of separate names, so the summed minimum need not be a time
            // that any single run took.
            cpu_min += min_ms;
            cpu_max += max_ms;
            cpu_avg += avg_ms;
        } else {
            QVX_LOGD("{} is nmu node!", e.name);
            // The last separator divides model from node: net-NMU-^*^conv gives model net-NMU- and
            // node conv. With nothing after the separator the node becomes "Total". A marked name
            // without a separator is logged and left out.
            size_t sep = e.name.rfind(kSeparator);
            if (sep == std::string::npos) {
                QVX_LOGE("Profile process {} failed!", e.name);
                continue;
            }
            std::string model = RemoveAll(e.name.substr(0, sep), kSeparator);
            std::string node = e.name.substr(sep + std::char_traits<char>::length(kSeparator));
            if (node.empty()) node = "Total";
            report["model_latency"][model][node] = Values(min_ms, max_ms, avg_ms);
            // Only a model's Total enters the processor sums; its other nodes are listed but not
            // added.
            if (node == "Total") {
                nmu_min += min_ms;
                nmu_max += max_ms;
                nmu_avg += avg_ms;
            }
        }
    }
    // Keeps the key present with no samples; the CSV part then skips the null because it is not an
    // object.
    if (!report.contains("model_latency")) report["model_latency"] = nullptr;
    report["processor_latency"]["NMU_inference_time_cost"] = Values(nmu_min, nmu_max, nmu_avg);
    report["processor_latency"]["CPU_inference_time_cost"] = Values(cpu_min, cpu_max, cpu_avg);

    const std::string csv_path = Configuration::GetInstance().profiler_log_path_ + "/profiler.csv";
    std::ofstream csv(csv_path, std::ios::app);
    // Indexing creates the entry when no task time was recorded. Its three values are then set to
    // null, so the JSON keeps its shape and the CSV row reads null,null,null.
    nlohmann::json& task = report["task_latency"][kTaskRunningTime];
    if (task.is_null()) {
        task["avg_time"] = nullptr;
        task["max_time"] = nullptr;
        task["min_time"] = nullptr;
    }
    // If the CSV cannot be opened, its tables are skipped and the JSON is still returned.
    if (csv.is_open()) {
        const nlohmann::json& processor = report["processor_latency"];
        csv << "processor_latency, avg_time, max_time, min_time\n";
        csv << "NMU_inference_time_cost," << Row(processor["NMU_inference_time_cost"]) << ",\n";
        csv << "CPU_inference_time_cost," << Row(processor["CPU_inference_time_cost"]) << ",\n";
        csv << "\n";
        csv << "task_latency, avg_time, max_time, min_time\n";
        csv << "TaskRunningTime," << Row(task) << ",\n";
        csv << "\n";
        csv << "model nodes, avg_time, max_time, min_time\n";
        const nlohmann::json& models = report["model_latency"];
        if (models.is_object()) {
            for (auto it = models.begin(); it != models.end(); ++it) {
                // Entries with the marker hold one object per node and need the inner loop; the
                // others hold their three values directly.
                if (it.key().find(kNmuMarker) == std::string::npos) {
                    csv << '"' << it.key() << "\"," << Row(it.value()) << "\n";
                } else {
                    csv << '"' << it.key() << "\"\n";
                    for (auto node = it.value().begin(); node != it.value().end(); ++node) {
                        csv << '"' << node.key() << "\"," << Row(node.value()) << "\n";
                    }
                }
            }
        }
    }
    // Strict handling throws on text that is not valid UTF-8. Profile catches that and logs it.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

void OperationTimer::Profile() {
    // Keeps the last report at exit and one from the profile thread from mixing in the files. It
    // is taken before mutex_, which JsonStr locks inside; any new code taking both needs the same
    // order.
    std::lock_guard<std::mutex> report_lock(report_mutex_);
    const std::string path = Configuration::GetInstance().profiler_log_path_ + "/profiler.log";
    std::ofstream file(path, std::ios::app);
    if (!file.is_open()) {
        QVX_LOGE("file {} open fail", path);
        return;
    }
    try {
        file << JsonStr();
    } catch (const std::exception& e) {
        QVX_LOGE("Exception caught: {}. Failed to get json string!", e.what());
    }
}

int32_t ReadProfilePeriod() {
    int32_t period = kDefaultPeriodSeconds;
    if (auto value = env::Int("_KX_QVX_PROFILE_PERIOD_")) period = *value;
    if (period <= 0) {
        // Reports back to back would spin and fill the disk.
        QVX_LOGW("_KX_QVX_PROFILE_PERIOD_ {} is invalid, here use the default value {}", period,
                 kDefaultPeriodSeconds);
        period = kDefaultPeriodSeconds;
    }
    return period;
}

void OperationTimer::RegularProfile() {
    int32_t period = ReadProfilePeriod();
    if (!enabled_.load()) return;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(sleep_mutex_);
            // Ends after the period or as soon as the timer is disabled; the predicate sends a
            // spurious wake back to sleep. The first report thus comes one full period after the
            // start.
            sleep_cond_.wait_for(lock, std::chrono::seconds(period), [this] { return !enabled_.load(); });
        }
        // Leaves without reporting, as EndAtExit writes the last report before it clears the flag.
        if (!enabled_.load()) break;
        Profile();
    }
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
