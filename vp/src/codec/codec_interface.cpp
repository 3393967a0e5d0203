#include "codec_interface.h"

#include <bit>
#include <mutex>
#include <new>

#include "qvx/task/qvx_task.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/registry.h"
#include "vp/codec/codec_util.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

const UnitNames kJpuNames{CodecUnit::kJpeg,
                          JPU,
                          KX_QVX_JPU_CORE_0,
                          "can not create jpu context when jpu backend is disable",
                          "JPU should be encoder context, but got decoder context",
                          "JPU should be decoder context, but got encoder context",
                          JpuCoreIndex};
const UnitNames kVpuNames{CodecUnit::kVideo,
                          VPU,
                          KX_QVX_VPU_CORE_0,
                          "can not create vpu context when vpu backend is disable",
                          "VPU should be encoder context, but got decoder context",
                          "VPU should be decoder context, but got encoder context",
                          VpuCoreIndex};

CodecContextHandle* LiveHandle(void* context, CodecUnit unit) {
    if (!Registry<void>::GetIns().IsRegistered(context) ||
        static_cast<CodecContextHandle*>(context)->unit != unit) {
        VP_LOGE("context is invalid!");
        return nullptr;
    }
    return static_cast<CodecContextHandle*>(context);
}

int32_t CheckCreateBackend(uint64_t mask, const UnitNames& names) {
    const Configuration& config = Configuration::GetInstance();
    const int32_t enabled =
        config.backend_core_num_.size() > names.backend ? config.backend_core_num_[names.backend] : 0;
    if (enabled <= 0) {
        VP_LOGE("{}", names.disabled);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (std::popcount(mask) > 1) {
        VP_LOGE("backend only support to set to single backend, but multi backend is set, {:#0B}", mask);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const int32_t index = names.core_index(mask);
    if (index >= enabled) {
        VP_LOGE("backend expect {:#0B}, but get {:#0B}", names.core0_bit << index, mask);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return 0;
}

int32_t FinishCreate(CodecCreateCtxTask& task, void** context, CodecContextHandle handle) {
    const int32_t ret = RunContextTask(task);
    if (ret != 0) return ret;
    auto* record = new (std::nothrow) CodecContextHandle(handle);
    if (record == nullptr) return KX_QVX_ERR_MEM_ALLOC;
    record->codecContext = task.context;
    *context = record;
    Registry<void>::GetIns().Register(record);
    return 0;
}

int32_t CheckRole(const CodecContextHandle* handle, const UnitNames& names, bool encoder) {
    if (encoder && handle->isEncoder == 0) {
        VP_LOGE("{}", names.need_encoder);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (!encoder && handle->isEncoder != 0) {
        VP_LOGE("{}", names.need_decoder);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return 0;
}

int32_t ReleaseContext(void* context, const UnitNames& names, bool encoder) {
    if (context == nullptr) {
        VP_LOGE("context is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    CodecContextHandle* handle = LiveHandle(context, names.unit);
    if (handle == nullptr) return KX_QVX_ERR_INVALID_ARGUMENT;
    if (int32_t ret = CheckRole(handle, names, encoder)) return ret;
    CodecReleaseCtxTask task;
    task.context = handle->codecContext;
    const int32_t ret = RunContextTask(task);
    if (ret != 0) return ret;
    Registry<void>::GetIns().Unregister(handle);
    delete handle;
    return 0;
}

int32_t CheckBuild(void** taskHandle, const void* source, const char* source_name, void* context,
                   const UnitNames& names, CodecContextHandle** handle) {
    if (taskHandle == nullptr) {
        VP_LOGE("taskHandle is null pointer");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    if (source == nullptr) {
        VP_LOGE("{} is null pointer", source_name);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (context == nullptr) {
        VP_LOGE("context is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (*taskHandle != nullptr) {
        VP_LOGE("taskHandle is invalid! nullptr is necessary for taskHandle in order to create a task");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    *handle = LiveHandle(context, names.unit);
    return *handle != nullptr ? 0 : KX_QVX_ERR_INVALID_ARGUMENT;
}

int32_t CheckEncodeSource(const kxVPImage* image, const CodecContextHandle* handle) {
    if (image->dataVirAddr == nullptr) {
        VP_LOGE("srcImg dataVirAddr is nullptr");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (image->dataPhyAddr == 0) {
        VP_LOGE("srcImg dataPhyAddr is invalid");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const uint8_t format = image->imageFormat;
    if (format == KX_VP_IMAGE_FORMAT_NV12 || format == KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB ||
        format == KX_VP_IMAGE_FORMAT_NV12_Y12C8_MSB) {
        if (image->uvVirAddr == nullptr) {
            VP_LOGE("srcImg uvVirAddr is nullptr");
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
        if (image->uvPhyAddr == 0) {
            VP_LOGE("srcImg uvPhyAddr is invalid");
            return KX_QVX_ERR_INVALID_ARGUMENT;
        }
    }
    if (format != handle->imageFormat) {
        VP_LOGE("src imageFormat should be {}, but got imageFormat: {}", handle->imageFormat, format);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (image->imageType > 12) {
        VP_LOGE("srcImg imageType : {} out of range[{}, {}]", image->imageType, 0, 12);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const int32_t expected = ImageFormatToImageType(format, handle->extendedSequential != 0);
    if (expected < 0) return KX_QVX_ERR_INVALID_ARGUMENT;
    if (expected != image->imageType) {
        VP_LOGE("src imageType should be {} while imageFormat is {}, but got imageType: {}", expected, format,
                image->imageType);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (image->height != handle->height) {
        VP_LOGE("src height should be {}, but got height: {}", handle->height, image->height);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (image->width != handle->width) {
        VP_LOGE("src width should be {}, but got width: {}", handle->width, image->width);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return 0;
}

int32_t CheckDecodeSource(const kxVPArray* array, bool refuse_empty_memory) {
    if (array->virAddr == nullptr) {
        VP_LOGE("srcBuf virAddr is nullptr");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (array->phyAddr == 0) {
        VP_LOGE("srcBuf phyAddr is invalid");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (refuse_empty_memory && array->memSize == 0) {
        VP_LOGE("srcBuf memSize is invalid");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (array->size == 0) {
        VP_LOGE("srcBuf size is invalid");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (array->memSize < array->size) {
        VP_LOGE("srcBuf size of all element should not greater than memSize, but size: {}, element_size: {}, "
                "memSize: {}",
                array->size, 1, array->memSize);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return 0;
}

namespace {

// The op of type_id of a registered task that is done, copied from by
// copy; the caller holds the registry's lock.
int32_t CopyFromDoneOp(QVXTask* task, int type_id, const char* not_found, const DoneOpCopy& copy) {
    {
        std::lock_guard<std::mutex> lock(task->mutex_);
        if (task->status_ != done) {
            VP_LOGE("Try to get output buffer when the task status is not DONE");
            return KX_QVX_ERR_TASK_HANDLE;
        }
    }
    auto* vp_task = dynamic_cast<VPTask*>(task);
    if (vp_task != nullptr) {
        for (const auto& segment : vp_task->segments_) {
            for (QVXOp* candidate : segment) {
                if (candidate->GetTypeId() == type_id) return copy(candidate, task);
            }
        }
    }
    VP_LOGE("{}", not_found);
    return KX_QVX_ERR_TASK_HANDLE;
}

}  // namespace

int32_t FindDoneOp(void* taskHandle, int type_id, const char* not_found, const DoneOpCopy& copy) {
    if (taskHandle == nullptr) {
        VP_LOGE("taskHandle is null pointer");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    // The copy is made in one step with the handle's check: a release
    // unregisters the handle before it gives the ops back, so the output
    // is the checked use's, never a later use's.
    int32_t ret = 0;
    QVXTask* task = RegisteredTaskThen(
        taskHandle, [&](QVXTask* checked) { ret = CopyFromDoneOp(checked, type_id, not_found, copy); });
    if (task == nullptr) {
        VP_LOGE("taskHandle is invalid");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    HandleChecked("FindDoneOp");
    return ret;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
