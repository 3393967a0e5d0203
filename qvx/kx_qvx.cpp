// Exported functions of the task interface: error descriptions, version and
// chip name.
#include "kx_qvx.h"

#include <fstream>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace {

struct ErrorDesc {
    int32_t code;
    const char* desc;
};

constexpr ErrorDesc kErrorDescs[] = {
    {0, "Runs successfully"},
    {-100001, "Argument is invalid, please check error log"},
    {-100002, "There is an error in the api usage, please check error log"},
    {-100003, "QVX init failed, please check error log"},
    {-100004, "QVX unknown error, please check error log"},
    {-200001, "The count of tasks is exceeds the limit, please check error log"},
    {-200002, "Task is timeout, please check error log"},
    {-200003, "Task fails to run, please check error log"},
    {-200004, "Task handle is invalid, please check error log"},
    {-300001, "The count of operators is exceeds the limit, please check error log"},
    {-300002, "Operator is not registered, please check error log"},
    {-300003, "Operator command is invalid, please check error log"},
    {-400001, "Memory alloc failed, please check error log"},
    {-400002, "Memory free failed, please check error log"},
    {-400003, "Flush Memory failed, please check error log"},
    {-400004, "Invalidate memory is failed, please check error log"},
    {-400005, "Memory is Invalid, please check error log"},
    {-400006, "Memory map failed, please check error log"},
    {-400007, "Memory unmap failed, please check error log"},
    {-500001, "Open file failed, please check error log"},
    {-600001, "The count of models is exceeds the limit, please check error log"},
    {-600002, "Model is invalid, please check error log"},
    {-600003, "Running Model can not be released, please check error log"},
    {-600004, "Model is incompatible, please check error log"},
    {-700001, "The DSP backend is not avalid, please check error log"},
    {-700002, "Alloc tcm memory failed in DSP backend, please check error log"},
    {-700003, "Free tcm memory failed in DSP backend, please check error log"},
    {-700004, "Idma copy failed in DSP backend, please check error log"},
    {-700005, "Idma init failed in DSP backend, please check error log"},
    {-700006, "Memory map failure, zarn6 use smmu in arm, please check error log"},
    {-700007, "The scaling value is out of limit, please check error log"},
    {-700008, "Memory unmap failure, zarn6 use smmu in arm, please check error log"},
    {-800001, "Not allowed operation is happened in CODEC backend, please check error log"},
    {-800002, "Resource is insufficient in CODEC backend, please check error log"},
    {-800003, "Instance is not freed in CODEC backend, please check error log"},
    {-800004, "Instance is invalid in CODEC backend, please check error log"},
    {-800005, "Wait for buffer activation timeout, please check error log"},
    {-800006, "Running Codec can not be released, please check error log"},
    {-900001, "No ISP slot id available, please check error log"},
    {-900002, "Cannot release a context that is being used by an unreleased task, please check error log"},
};

constexpr const char* kUnknownErrorDesc = "ErrorCode dose not exist, please check error code.";

constexpr unsigned kVersionMajor = 3;
constexpr unsigned kVersionMinor = 13;
constexpr unsigned kVersionPatch = 6;

}  // namespace

extern "C" {

const char* kxQVXGetErrorDesc(int32_t errorCode) {
    for (const auto& entry : kErrorDescs) {
        if (entry.code == errorCode) return entry.desc;
    }
    return kUnknownErrorDesc;
}

const char* kxQVXGetVersion(void) {
    static const std::string version = fmt::format("{}.{}.{}", kVersionMajor, kVersionMinor, kVersionPatch);
    return version.c_str();
}

const char* kxQVXGetSocName(void) {
    static const std::string name = [] {
        std::string line;
        std::ifstream model("/sys/firmware/devicetree/base/model");
        if (model.is_open()) std::getline(model, line);
        return line;
    }();
    return name.c_str();
}

}  // extern "C"
