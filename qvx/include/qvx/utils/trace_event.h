// Trace events of tasks and ops: spans, instants and flows, written as
// Perfetto track events or as JSON lines, as the trace manager says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXBaseTask;

// Categories shared with the vision, signal and DSP-call libraries.
inline constexpr const char* kTraceCategoryVantorSdk = "vantorsdk";
inline constexpr const char* kTraceCategoryDf = "df";
inline constexpr const char* kTraceCategoryComm = "comm";
inline constexpr const char* kTraceCategoryDnn = "dnn";
inline constexpr const char* kTraceCategoryPercep = "percep";
inline constexpr const char* kTraceCategoryTraj = "traj";
inline constexpr const char* kTraceCategoryPnc = "pnc";
inline constexpr const char* kTraceCategorySensor = "sensor";
inline constexpr const char* kTraceCategoryRos2 = "ros2";
inline constexpr const char* kTraceCategoryHmi = "hmi";
inline constexpr const char* kTraceCategoryFastdds = "fastdds";
inline constexpr const char* kTraceCategoryDbg1 = "dbg1";
inline constexpr const char* kTraceCategoryDbg2 = "dbg2";
inline constexpr const char* kTraceCategoryDbg3 = "dbg3";

// One extra argument of an event: an integer or a text.
struct QVX_EXPORT QvxTraceArg {
    // Signed integers are written as signed 64-bit values, unsigned ones as
    // unsigned 64-bit values.
    template <typename I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    QvxTraceArg(const char* k, I v) : key(k), value(MakeInteger(v)) {}
    QvxTraceArg(const char* k, std::string_view v) : key(k), value(v) {}
    QvxTraceArg(const char* k, const char* v) : key(k), value(std::string_view(v)) {}
    QvxTraceArg(const char* k, const std::string& v) : key(k), value(std::string_view(v)) {}

    const char* key;
    std::variant<int64_t, uint64_t, std::string_view> value;

private:
    template <typename I>
    static std::variant<int64_t, uint64_t, std::string_view> MakeInteger(I v) {
        if constexpr (std::is_signed_v<I>) {
            return static_cast<int64_t>(v);
        } else {
            return static_cast<uint64_t>(v);
        }
    }
};

using QvxTraceArgs = std::initializer_list<QvxTraceArg>;

enum class QvxFlow : uint8_t {
    none = 0,       // no flow
    next = 1,       // continues the task's flow
    terminate = 2,  // ends the task's flow
};

// The task information of an event, produced only when the event is written:
// a task's CStr(), or a ready text, or nothing ("{}").
class QVX_EXPORT QvxTaskInfo {
public:
    QvxTaskInfo() = default;
    QvxTaskInfo(QVXBaseTask* task) : task_(task) {}  // NOLINT: implicit by design
    QvxTaskInfo(const char* text) : text_(text) {}   // NOLINT
    QvxTaskInfo(std::nullptr_t) {}                   // NOLINT
    bool Empty() const { return task_ == nullptr && text_ == nullptr; }
    std::string Get() const;

private:
    QVXBaseTask* task_ = nullptr;
    const char* text_ = nullptr;
};

// Builds one JSON trace line.
QVX_EXPORT std::string QvxTraceInfo(uint64_t tid, uint64_t ts, const std::string& name, const std::string& args,
                                    const char* ph);
QVX_EXPORT std::string QvxTraceInfo(uint64_t tid, uint64_t ts, const std::string& name, const std::string& args,
                                    const char* ph, QvxTraceArgs pairs);

// Flow id of a task: its id XOR the trace manager's track id.
QVX_EXPORT uint64_t QvxFlowId(uint64_t task_id);

QVX_EXPORT void QvxTraceBegin(const char* name, uint64_t task_id, QvxTaskInfo info, QvxTraceArgs pairs = {},
                              QvxFlow flow = QvxFlow::none);
QVX_EXPORT void QvxTraceEnd(const char* name, uint64_t task_id, QvxTaskInfo info = {}, QvxTraceArgs pairs = {});
QVX_EXPORT void QvxTraceInstant(const char* name, uint64_t task_id, QvxTaskInfo info, QvxFlow flow = QvxFlow::next,
                                QvxTraceArgs pairs = {});

// Ends a span whose begin has been written, from copies of its name and
// task id alone.
class QVX_EXPORT QvxTraceScope {
public:
    QvxTraceScope(std::string name, uint64_t task_id) : name_(std::move(name)), task_id_(task_id) {}
    // A name that outlives the scope (a literal, or the caller's own text)
    // is kept by pointer: no copy on a path that runs for every task.
    QvxTraceScope(const char* name, uint64_t task_id) : borrowed_(name), task_id_(task_id) {}
    ~QvxTraceScope();
    QvxTraceScope(const QvxTraceScope&) = delete;
    QvxTraceScope& operator=(const QvxTraceScope&) = delete;

private:
    std::string name_;
    const char* borrowed_ = nullptr;
    uint64_t task_id_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
