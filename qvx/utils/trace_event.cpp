/*
 * Turns begin, end and instant calls into Perfetto events or JSON lines, as the trace manager's
 * trace_type_ selects. The public calls all go through Emit. For JSON, QvxTraceInfo writes the
 * head with the task information, appends the pairs and closes the record. QvxTraceScope emits its
 * end event when it is destroyed.
 */
#include "qvx/utils/trace_event.h"

#include <sstream>

#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_manager.h"
#include "utils/qvx_log.h"

#ifdef KX_QVX_WITH_PERFETTO
#include "utils/perfetto_backend.h"
#endif

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

std::string QvxTaskInfo::Get() const {
    // A task takes precedence over a text; with neither, the empty object adds no members in
    // WriteHead.
    if (task_ != nullptr) return task_->CStr();
    if (text_ != nullptr) return text_;
    return "{}";
}

namespace {

// Leaves "args" and the record open for the pairs. Emit passes the task id as tid, so the calling
// thread is written as "thid". Of args only the inside is used: {"a":1} has 7 characters, and
// substr(1, 5) yields "a":1.
void WriteHead(std::ostringstream& os, uint64_t tid, uint64_t ts, const std::string& name, const std::string& args,
               const char* ph) {
    os << "{\"name\":\"" << JsonEscape(name) << "\",\"ph\":\"" << JsonEscape(ph ? ph : "") << "\",\"ts\":" << ts
       << ",\"pid\":" << GetPid() << ",\"tid\":" << tid << ",\"args\":{\"thid\":" << GetTid();
    // The task information is a JSON object: its members join "args".
    if (args.size() > 2) os << ',' << args.substr(1, args.size() - 2);
}

void WritePair(std::ostringstream& os, const QvxTraceArg& pair) {
    // The leading comma is always right, since "thid" is already in "args".
    os << ",\"" << JsonEscape(pair.key ? pair.key : "") << "\":";
    if (const auto* i = std::get_if<int64_t>(&pair.value)) {
        os << *i;
    } else if (const auto* u = std::get_if<uint64_t>(&pair.value)) {
        os << *u;
    } else {
        os << '"' << JsonEscape(std::string(std::get<std::string_view>(pair.value))) << '"';
    }
}

void Emit(const char* ph, const char* name, uint64_t task_id, const QvxTaskInfo& info, QvxTraceArgs pairs,
          QvxFlow flow) {
    switch (QVXTraceManager::GetInstance()->trace_type_) {
        case perfetto:
#ifdef KX_QVX_WITH_PERFETTO
            // Perfetto takes the phase as a single character, the first of ph.
            PerfettoEmit(ph[0], name, task_id, info, pairs, flow);
#endif
            break;
        case json:
            // Checked before the line is built, so that disabled tracing does not pay for the
            // formatting.
            if (!TraceLinesEnabled()) return;
            WriteTraceLine(QvxTraceInfo(task_id, TimeUtil::CurrentTs(), name ? name : "",
                                        info.Empty() ? std::string("{}") : info.Get(), ph, pairs));
            break;
        default:
            break;
    }
    (void)flow;
}

}  // namespace

std::string QvxTraceInfo(uint64_t tid, uint64_t ts, const std::string& name, const std::string& args,
                         const char* ph) {
    return QvxTraceInfo(tid, ts, name, args, ph, {});
}

std::string QvxTraceInfo(uint64_t tid, uint64_t ts, const std::string& name, const std::string& args,
                         const char* ph, QvxTraceArgs pairs) {
    std::ostringstream os;
    WriteHead(os, tid, ts, name, args, ph);
    for (const auto& pair : pairs) WritePair(os, pair);
    // Closes "args" and then the record, both opened by WriteHead.
    os << "}}";
    return os.str();
}

uint64_t QvxFlowId(uint64_t task_id) { return task_id ^ QVXTraceManager::GetInstance()->track_id_; }

void QvxTraceBegin(const char* name, uint64_t task_id, QvxTaskInfo info, QvxTraceArgs pairs, QvxFlow flow) {
    Emit("B", name, task_id, info, pairs, flow);
}

void QvxTraceEnd(const char* name, uint64_t task_id, QvxTaskInfo info, QvxTraceArgs pairs) {
    Emit("E", name, task_id, info, pairs, QvxFlow::none);
}

void QvxTraceInstant(const char* name, uint64_t task_id, QvxTaskInfo info, QvxFlow flow, QvxTraceArgs pairs) {
    Emit("I", name, task_id, info, pairs, flow);
}

QvxTraceScope::~QvxTraceScope() {
    // Looked at when the scope ends, not when it began.
    if (QvxTraceOff()) return;
    // Building the line can throw, and an exception that left a destructor would end the process.
    try {
        QvxTraceEnd(borrowed_ != nullptr ? borrowed_ : name_.c_str(), task_id_);
    } catch (...) {
        // The end of a span never throws out of a scope.
    }
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
