// The record behind a JPEG or video context handle, and the pieces the
// JPEG and video interface functions share.
#pragma once

#include <cstdint>

#include "kx_vp.h"
#include "vp/context_task.h"
#include "vp/vp_export.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
class QVXTask;
class QVXOp;
namespace vp {

struct CodecContext;

enum class CodecUnit : uint8_t { kJpeg = 0, kVideo = 1 };

struct CodecContextHandle {
    uint8_t extendedSequential = 0;
    uint8_t imageFormat = 0;
    int32_t height = 0;
    int32_t width = 0;
    uint8_t isEncoder = 0;
    // In relay mode the service's address, never dereferenced here.
    CodecContext* codecContext = nullptr;
    CodecUnit unit = CodecUnit::kJpeg;
};

// The live handle of a unit, or null ("context is invalid!" logged).
CodecContextHandle* LiveHandle(void* context, CodecUnit unit);

// A getter's copy of the output of an op of its task: a function and the
// getter's arguments it reads, so that a getter call allocates nothing.
struct DoneOpCopy {
    int32_t (*copy)(void* context, QVXOp* op, QVXTask* task);
    void* context;
    int32_t operator()(QVXOp* op, QVXTask* task) const { return copy(context, op, task); }
};

// Runs copy on the first op of a type id in a finished task, with the
// getters' checks, in one step with the handle's check; copy's result.
// copy runs under the task registry's lock and takes no lock that is held
// while that lock is taken.
int32_t FindDoneOp(void* taskHandle, int type_id, const char* not_found, const DoneOpCopy& copy);

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
