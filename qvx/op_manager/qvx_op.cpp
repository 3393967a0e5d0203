/*
 * Carries one op from start to finish. operator() claims the op by moving its atomic status from
 * idle to processing, then runs Preprocess and Infer; Fni runs Postprocess, marks the op done and
 * counts down the task's pending ops. The op that brings the count to zero asks the task for its
 * next segment and submits it, or reports through FniOp that the task can be finished. Claim and
 * Cancel compete by compare-and-swap on the same status, so only one of them can take an idle op.
 */
#include "qvx/op_manager/qvx_op.h"

#include <time.h>

#include <cerrno>
#include <sstream>
#include <utility>

#include "kx_qvx.h"
#include "qvx/profiler/operation_timer.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/trace_manager.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr int32_t kLaterSegmentPriority = 253;

// The description of the op's task as the op's trace lines carry it.
std::string TaskDesc(QVXOp* op) { return op->task_ != nullptr ? op->task_->CStr() : std::string("{}"); }

// One JSON trace line of an op: the head, the task's description members,
// then the given tail (its pairs and the two closing braces).
void WriteOpLine(QVXOp* op, const char* name, const char* ph, const std::string& tail) {
    std::ostringstream os;
    os << "{\"name\":\"" << name << "\",\"ph\":\"" << ph << "\",\"ts\":" << TimeUtil::CurrentTs()
       << ",\"pid\":" << GetPid() << ",\"tid\":" << op->GetOpId() << ",\"args\":{\"thid\":" << GetTid();
    std::string desc = TaskDesc(op);
    // The outer braces are cut off so that the members join the args object already open: {"a":1}
    // adds ,"a":1. The "{}" of an op without a task has size 2 and adds nothing, which avoids a
    // stray comma.
    if (desc.size() > 2) os << ',' << desc.substr(1, desc.size() - 2);
    os << tail;
    WriteTraceLine(os.str());
}

// The pair begins with a comma because thid stands before it in args.
std::string TextPair(const char* key, const std::string& value) {
    return std::string(",\"") + key + "\":\"" + value + "\"";
}

bool JsonTraceOn() { return QVXTraceManager::GetInstance()->trace_type_ == json && TraceLinesEnabled(); }

// The slice-closing trace points of operator() with a msg pair.
void TraceOpAbort(QVXOp* op, const char* msg) {
    QVXTraceType type = QVXTraceManager::GetInstance()->trace_type_;
    if (type == perfetto) {
        QvxTraceEnd("OpInfer", op->GetOpId(), nullptr, {{"msg", msg}});
    } else if (type == json && TraceLinesEnabled()) {
        WriteOpLine(op, "OpInfer", "E", TextPair("msg", msg) + "}}");
    }
}

}  // namespace

QVXOp::QVXOp() = default;
QVXOp::~QVXOp() = default;

const char* QVXOp::GetType() { return "QVXOp"; }

// The priority is copied here, so raising it later in Fni changes the op and not its task.
void QVXOp::SetTask(QVXTask* task) {
    task_ = task;
    priority_ = task != nullptr ? task->GetPriority() : 0;
}

QVXOp* QVXOp::SelectBackend(BackendType type) {
    backend_type_ = type;
    return this;
}

// Makes the op claimable again, since operator() accepts only idle. Task, priority, name and error
// code stay as they were.
void QVXOp::Reset() {
    status_.store(idle, std::memory_order_release);
    core_mask_ = 0;
    backend_type_ = kNoBackend;
    running_core_ = -1;
    start_time_.store(0, std::memory_order_release);
    end_time_.store(0, std::memory_order_release);
}

bool QVXOp::CheckAndSetStatus(OpStatus expected, OpStatus desired) {
    uint8_t found = expected;
    if (status_.compare_exchange_strong(found, desired, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return true;
    }
    // A failed exchange leaves the actual status in found. Losing to a cancel is an expected
    // outcome and goes to the debug log; any other mismatch is an error.
    if (found == cancelled) {
        QVX_LOGD("cancel op of task {}", GetOpId());
    } else {
        QVX_LOGE("cur op of task {} status {} is not equal to {} here.", GetOpId(), static_cast<unsigned>(found),
                 static_cast<unsigned>(expected));
    }
    return false;
}

// Returns KX_QVX_ERR_TASK_FAILED when the claim fails, otherwise a nonzero Preprocess result or
// whatever Infer returns. On none of these paths does this method set done or touch the pending
// count; that is left to Fni.
int QVXOp::operator()() {
    QVXTraceType type = QVXTraceManager::GetInstance()->trace_type_;
    if (type == perfetto) {
        QvxTraceBegin("OpInfer", GetOpId(), task_, {{"op_type", GetType()}}, QvxFlow::next);
    } else if (type == json && TraceLinesEnabled()) {
        WriteOpLine(this, "OpInfer", "B", TextPair("op_type", GetType()) + "}}");
    }
    if (!CheckAndSetStatus(idle, processing)) {
        // The early returns never reach TraceStart, so the slice opened above has to be closed
        // here.
        TraceOpAbort(this, "invalid status");
        return KX_QVX_ERR_TASK_FAILED;
    }
    if (task_ != nullptr) {
        // Each op that starts writes these, so with several ops the recorded time is that of the
        // latest writer.
        std::lock_guard<std::mutex> lock(task_->mutex_);
        task_->status_ = running;
        task_->task_time_[running] = TimeUtil::CurrentNano();
    }
    ProfileStart();
    int ret = Preprocess();
    if (ret != 0) {
        TraceOpAbort(this, "preprocess failed");
        return ret;
    }
    // Release waits while this flag is set. TraceStart runs before the flag is cleared because it
    // still reads members of the op.
    in_process_.store(true, std::memory_order_release);
    ret = Infer();
    TraceStart();
    in_process_.store(false, std::memory_order_release);
    return ret;
}

// Returns true only when the caller should finish the task: no op is left pending and no segment
// follows. It returns false without a task, while other ops are pending, or after submitting the
// next segment. A failing Postprocess is logged and does not hold back the countdown.
bool QVXOp::Fni() {
    TraceEnd();
    if (Postprocess() != 0) {
        QVX_LOGE("op {} of task {} postprocess failed.", GetType(), task_ != nullptr ? task_->GetType() : "");
    }
    ProfileEnd();
    // Stored after Postprocess and ProfileEnd, so a thread that reads done with acquire also sees
    // their results and the end time.
    status_.store(done, std::memory_order_release);
    if (task_ == nullptr) return false;
    QVXTask* task = task_;
    uint64_t pending = task->pending_op_num_.load(std::memory_order_acquire);
    if (pending == 0) {
        QVX_LOGE("This branch should not be executed");
    } else {
        // Compare-and-swap, so that a count already at 0 never wraps around.
        while (pending != 0 &&
               !task->pending_op_num_.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel,
                                                            std::memory_order_acquire)) {
        }
        // A successful swap leaves pending at the value before the decrement. With two ops
        // pending, the first swaps 2 to 1, still holds 2 and returns false; the second swaps 1 to
        // 0, holds 1 and goes on to the next segment.
        if (pending == 0) {
            QVX_LOGE("This branch should not be executed");
        } else if (pending != 1) {
            return false;
        }
    }
    const SegmentCopy next(task->CheckAndNextSeg());
    if (next.empty()) return true;
    for (QVXOp* op : next) {
        // Raises lower priorities to 253 and keeps higher ones: 100 becomes 253, while 254 stays.
        // This has to precede SubmitOps, which hands the ops over for scheduling.
        if (op->priority_ <= kLaterSegmentPriority - 1) op->priority_ = kLaterSegmentPriority;
    }
    TaskSchedule::GetIns()->SubmitOps(next.data(), next.size());
    return false;
}

// An idle op becomes cancelled, which makes a later operator() fail its claim. An op already
// processing gets only the CancelInprocessing hook, empty in this class, and one that is done or
// cancelled is left alone.
void QVXOp::Cancel() {
    uint8_t found = idle;
    if (status_.compare_exchange_strong(found, cancelled, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return;
    }
    if (found == processing) CancelInprocessing();
}

void QVXOp::CancelInprocessing() {}

int QVXOp::Release() {
    name_.clear();
    core_num_ = 1;
    Serializer::Release();
    while (in_process_.load(std::memory_order_acquire)) {
        QVX_LOGW("op {} of task {} is still inferring, wait here.", GetType(),
                 task_ != nullptr ? task_->GetType() : "");
        // Polls every 10000 ns, that is 10 microseconds; a sleep broken by a signal goes on with
        // the time left.
        timespec wait{0, 10000};
        timespec left{};
        while (nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
    }
    return 0;
}

// The id is the task's, so ops of one task share it and their trace lines fall under the same tid.
uint64_t QVXOp::GetOpId() { return task_ != nullptr ? task_->task_id_ : 0; }

int64_t QVXOp::GetCustomId() { return task_ != nullptr ? task_->sched_param_.customId : 0; }

uint64_t QVXOp::GetTaskTime(TaskStatus status) {
    if (task_ == nullptr || static_cast<int>(status) >= kTaskStatusNum) return 0;
    return task_->task_time_[status];
}

void QVXOp::SetErrorCode(int code) {
    // The op's own code also takes 0, while the task's takes only failures, the latest one
    // replacing any before it.
    error_code_ = code;
    // A success of one op does not undo its task's failure: that of
    // another op of the segment, or the cancel of a released task.
    if (task_ != nullptr && code != 0) {
        std::lock_guard<std::mutex> lock(task_->mutex_);
        task_->error_code_ = code;
    }
}

// The base size is 0 and the base SerializeData returns -1, so an op type sent this way has to
// supply both.
int QVXOp::SerializeReq() {
    uint64_t size = GetSerializeDataSize();
    int ret = TryMallocKxmBuffer(&req_buf_, size);
    if (ret != 0) return ret;
    return SerializeData(req_buf_.virt_addr);
}

int QVXOp::SerializeData(uint64_t) {
    QVX_LOGE("Do not support SerializeData of op type {}", GetType());
    return -1;
}

int QVXOp::DeSerializeData(uint64_t, uint64_t) {
    QVX_LOGE("Do not support DeSerializeData of op type {}", GetType());
    return -1;
}

int QVXOp::DeSerializeData(kx_mem_common_buf_t* desc) {
    uint64_t virtual_address = 0;
    uint64_t physical_address = 0;
    // The op reads and writes the record that its SerializeData wrote: all
    // of it must lie inside the buffer that the client described.
    if (DeSerializeBuffer(desc, virtual_address, physical_address, this, GetSerializeDataSize()) != 0) {
        return KX_QVX_ERR_MEM_INVALID;
    }
    return DeSerializeData(virtual_address, physical_address);
}

uint64_t QVXOp::GetSerializeDataSize() { return 0; }
int QVXOp::DeSerializeRspData() { return 0; }
int QVXOp::SerializeRspData() { return 0; }
std::string QVXOp::GetName() { return name_; }
int QVXOp::Preprocess() { return 0; }
int QVXOp::Postprocess() { return 0; }

// Taken before Preprocess, and the end after Postprocess, so the duration covers both as well as
// the time between Infer and Fni.
void QVXOp::ProfileStart() { start_time_.store(TimeUtil::CurrentTs(), std::memory_order_release); }

void QVXOp::ProfileEnd() {
    end_time_.store(TimeUtil::CurrentTs(), std::memory_order_release);
    if (Configuration::GetInstance().enable_profiler_) {
        uint64_t end = end_time_.load(std::memory_order_acquire);
        uint64_t start = start_time_.load(std::memory_order_acquire);
        // The timer groups durations by name; an empty name is counted there as "Unknown".
        OperationTimer::GetInstance().UpdateTimerMap(GetName(), end - start);
    }
}

// Closes the OpInfer slice once Infer has returned. The op's completion is marked separately by
// TraceEnd, called from Fni.
void QVXOp::TraceStart() {
    QVXTraceType type = QVXTraceManager::GetInstance()->trace_type_;
    if (type == perfetto) {
        QvxTraceEnd("OpInfer", GetOpId(), nullptr, {{"core", running_core_}});
    } else if (type == json && TraceLinesEnabled()) {
        WriteOpLine(this, "OpInfer", "E", ",\"core\":" + std::to_string(running_core_) + "}}");
    }
}

void QVXOp::TraceEnd() {
    QVXTraceType type = QVXTraceManager::GetInstance()->trace_type_;
    if (type == perfetto) {
        QvxTraceInstant("OpFnish", GetOpId(), task_, QvxFlow::next,
                        {{"core", running_core_}, {"op_type", GetType()}});
    } else if (JsonTraceOn()) {
        WriteOpLine(this, "OpFnish", "I",
                    ",\"core\":" + std::to_string(running_core_) + TextPair("op_type", GetType()) + "}}");
    }
}

std::string QVXOp::DebugInfo() {
    return std::string("op_type: ") + GetType() + ", running_core_id: " + std::to_string(running_core_) +
           ", timestampe: [" + std::to_string(start_time_.load(std::memory_order_acquire)) + ", " +
           std::to_string(end_time_.load(std::memory_order_acquire)) + "]";
}

void FniOp(QVXOp* op) {
    if (op == nullptr) return;
    // Read before Fni marks the op done, so FniTask gets the task whose count this op lowered even
    // if the op is changed afterwards.
    QVXTask* task = op->task_;
    if (op->Fni() && task != nullptr) FniTask(task);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
