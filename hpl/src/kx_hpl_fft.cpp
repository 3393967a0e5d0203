// The FFT functions: argument checks, then one DSP op in a signal task of
// its own, run at once or handed to the caller.
#include <cstring>

#include "hpl/hpl_task.h"
#include "hpl/imaginary2str.h"
#include "hpl_log.h"
#include "kx_hpl.h"
#include "kx_qvx.h"
#include "dspop/dsp_op_table.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace hpl {

namespace {

constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;
// Code 6 stands for 16 << 6 = 1024 points. The constant is unsigned because codes are cast to
// uint32_t before the comparison, so -1 becomes 4294967295 and is refused by the same test as 7.
constexpr uint32_t kMaxPointCode = 6;
// Serves both as the point count of code 0 and as the smallest length the checks accept where they
// have a lower bound.
constexpr int32_t kMinLength = 16;

// The code must already have passed the kMaxPointCode test, since a negative or very large shift
// count is undefined. Code 1 gives 32 and code 6 gives 1024.
int32_t Points(int32_t code) { return kMinLength << code; }

// Checks shared by both families, up to the dimension count's range.
int32_t CheckCommon(const kxQVXTaskHandle* handle, const kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
                    const void* param) {
    // The first failure ends the checks with one message. The pointer tests stand first because
    // the lines below read through dst and src, and the callers read through param afterwards.
    if (dst == nullptr) {
        HPL_LOGE("dst is null pointer");
        return kInvalid;
    }
    if (src == nullptr) {
        HPL_LOGE("src is null pointer");
        return kInvalid;
    }
    if (param == nullptr) {
        HPL_LOGE("param is null pointer");
        return kInvalid;
    }
    // A null handle pointer is accepted and asks for a run at once. Otherwise the handle it points
    // at must still be null, or storing the new task would overwrite it. This refusal has an error
    // code of its own.
    if (handle != nullptr && *handle != nullptr) {
        HPL_LOGE("taskHandle is invalid! nullptr is necessary for taskHandle in order to create a task");
        return KX_QVX_ERR_TASK_HANDLE;
    }
    if (src->realDataVirAddr == nullptr) {
        HPL_LOGE("src realDataVirAddr is nullptr");
        return kInvalid;
    }
    if (src->realDataPhyAddr == 0) {
        HPL_LOGE("src realDataPhyAddr is invalid");
        return kInvalid;
    }
    // Only layout 1 keeps the imaginary part in a plane of its own, so its addresses are required
    // only then. A layout such as 2 skips this block and is refused by the range test further
    // down.
    if (src->imFormat == 1) {
        if (src->imDataVirAddr == nullptr) {
            HPL_LOGE("src imDataVirAddr is nullptr");
            return kInvalid;
        }
        if (src->imDataPhyAddr == 0) {
            HPL_LOGE("src imDataPhyAddr is invalid");
            return kInvalid;
        }
    }
    if (dst->realDataVirAddr == nullptr) {
        HPL_LOGE("dst realDataVirAddr is nullptr");
        return kInvalid;
    }
    if (dst->realDataPhyAddr == 0) {
        HPL_LOGE("dst realDataPhyAddr is invalid");
        return kInvalid;
    }
    // dst is judged by its own layout here, because the two layouts are not compared until
    // CheckSameKind.
    if (dst->imFormat == 1) {
        if (dst->imDataVirAddr == nullptr) {
            HPL_LOGE("dst imDataVirAddr is nullptr");
            return kInvalid;
        }
        if (dst->imDataPhyAddr == 0) {
            HPL_LOGE("dst imDataPhyAddr is invalid");
            return kInvalid;
        }
    }
    // The cast to unsigned lets one comparison refuse both ends of the range, as a negative type
    // turns into a huge value. The message still prints the signed value.
    if (static_cast<uint32_t>(src->dataType) > KX_HPL_DATA_TYPE_F32) {
        HPL_LOGE("src dataType : {} out of range[{}, {}]", src->dataType, 0, 2);
        return kInvalid;
    }
    if (static_cast<uint32_t>(dst->dataType) > KX_HPL_DATA_TYPE_F32) {
        HPL_LOGE("dst dataType : {} out of range[{}, {}]", dst->dataType, 0, 2);
        return kInvalid;
    }
    // Only the layout of src is range-checked. One of dst outside 0 and 1 is caught later, when
    // CheckSameKind requires it to equal that of src.
    if (static_cast<uint32_t>(src->imFormat) > 1) {
        HPL_LOGE("src imFormat : {} out of range[{}, {}]", src->imFormat, 0, 1);
        return kInvalid;
    }
    // This test and the next tie the layout to the data type. After both, src is either F32 in
    // layout 0, or S16 or S32 in layout 1.
    if (src->imFormat == 1 && src->dataType == KX_HPL_DATA_TYPE_F32) {
        HPL_LOGE("src imFormat only supports: {} when src dataType is KX_HPL_DATA_TYPE_S16 or KX_HPL_DATA_TYPE_S32, "
                 "but got imFormat: {}, dataType: {}",
                 1, src->imFormat, src->dataType);
        return kInvalid;
    }
    if (src->imFormat == 0 && src->dataType != KX_HPL_DATA_TYPE_F32) {
        HPL_LOGE("src imFormat only supports: {} when src dataType is KX_HPL_DATA_TYPE_F32, but got imFormat: {}, "
                 "dataType: {}",
                 0, src->imFormat, src->dataType);
        return kInvalid;
    }
    // The shared range is wider than what either family takes: a count of 3 passes here and is
    // then refused by Check1D or Check2D with a different message.
    if (src->numDimensionSize < 1 || src->numDimensionSize > 3) {
        HPL_LOGE("src numDimensionSize : {} out of range[{}, {}]", src->numDimensionSize, 1, 3);
        return kInvalid;
    }
    return 0;
}

// Data type and layout of dst against src, then its dimension count.
int32_t CheckSameKind(const kxHPLImaginaryData* dst, const kxHPLImaginaryData* src, int32_t dimensions) {
    // Both checks call this last, when src has passed its own tests, so plain equality carries the
    // limits of src over to dst.
    if (src->dataType != dst->dataType) {
        HPL_LOGE("src dataType should be the same as dst dataType, but src dataType is: {}, dst dataType is: {}",
                 src->dataType, dst->dataType);
        return kInvalid;
    }
    if (src->imFormat != dst->imFormat) {
        HPL_LOGE("src imFormat should be the same as dst imFormat, but src imFormat is: {}, dst imFormat is: {}",
                 src->imFormat, dst->imFormat);
        return kInvalid;
    }
    // The caller has already found that src has this many dimensions, so the test compares dst
    // with src, as the message says.
    if (dst->numDimensionSize != dimensions) {
        HPL_LOGE("src numDimensionSize should be the same as dst numDimensionSize, but src numDimensionSize is: {}, "
                 "dst numDimensionSize is: {}",
                 src->numDimensionSize, dst->numDimensionSize);
        return kInvalid;
    }
    // Only the entries in use are compared; those past the count may differ.
    for (int32_t i = 0; i < dimensions; ++i) {
        if (src->dimensionSize[i] != dst->dimensionSize[i]) {
            HPL_LOGE("src {} th dimensionSize should be the same as dst {} th dimensionSize, but src dimensionSize is: "
                     "{}, dst dimensionSize is: {}",
                     i, i, src->dimensionSize[i], dst->dimensionSize[i]);
            return kInvalid;
        }
    }
    return 0;
}

// Checks a 1D call in a fixed order: shared checks, dimension count, point code, length, then dst
// against src. The code has to come before the length, which is measured in points derived from
// it.
int32_t Check1D(bool inverse, const kxQVXTaskHandle* handle, const kxHPLImaginaryData* dst,
                const kxHPLImaginaryData* src, const kxHPLFFTParam* param) {
    if (int32_t rc = CheckCommon(handle, dst, src, param); rc != 0) return rc;
    if (src->numDimensionSize != 1) {
        HPL_LOGE("src numDimensionSize only supports: {}, but got: {}", 1, src->numDimensionSize);
        return kInvalid;
    }
    if (static_cast<uint32_t>(param->pSize) > kMaxPointCode) {
        HPL_LOGE("param pSize: {} out of range[{}, {}]", param->pSize, 0, kMaxPointCode);
        return kInvalid;
    }
    // The code is in range by now, so points is at least 16 and the remainder below cannot divide
    // by zero.
    const int32_t points = Points(param->pSize);
    // With 32 points, a length of 64 passes, while 48 leaves a remainder of 16 and is refused.
    // Length 0 leaves no remainder, so the inverse accepts it and the forward transform refuses it
    // by the lower bound.
    const int32_t length = src->dimensionSize[0];
    // The inverse transform has no lower bound of its own.
    if ((!inverse && length < kMinLength) || length % points != 0) {
        if (inverse) {
            HPL_LOGE("src dimensionSize[0] should be multiple of ifft point and is {} here, but got: {}", points,
                     length);
        } else {
            HPL_LOGE("src dimensionSize[0] should be multiple of fft point and is {} here, but got: {}", points,
                     length);
        }
        return kInvalid;
    }
    return CheckSameKind(dst, src, 1);
}

// Follows the order of Check1D with one more test for dimensions of 1, and finishes the x axis
// before it looks at the y length.
int32_t Check2D(bool inverse, const kxQVXTaskHandle* handle, const kxHPLImaginaryData* dst,
                const kxHPLImaginaryData* src, const kxHPLFFT2DParam* param) {
    if (int32_t rc = CheckCommon(handle, dst, src, param); rc != 0) return rc;
    if (src->numDimensionSize != 2) {
        HPL_LOGE("src numDimensionSize only supports: 2, but got: {}", src->numDimensionSize);
        return kInvalid;
    }
    // Stands before the tests of codes and lengths, so that a caller with a dimension of 1 is
    // pointed to the 1D function, even if a code or the other length is wrong too.
    if (src->dimensionSize[0] == 1 || src->dimensionSize[1] == 1) {
        if (inverse) {
            HPL_LOGE("please use kxIFFT1D operate when dimensionSize has value 1");
        } else {
            HPL_LOGE("please use kxFFT1D operate when dimensionSize has value 1");
        }
        return kInvalid;
    }
    if (static_cast<uint32_t>(param->nx) > kMaxPointCode) {
        HPL_LOGE("param nx: {} out of range[{}, {}]", param->nx, 0, kMaxPointCode);
        return kInvalid;
    }
    if (static_cast<uint32_t>(param->ny) > kMaxPointCode) {
        HPL_LOGE("param ny: {} out of range[{}, {}]", param->ny, 0, kMaxPointCode);
        return kInvalid;
    }
    const int32_t x_points = Points(param->nx);
    const int32_t x_length = src->dimensionSize[0];
    // Unlike in Check1D, the lower bound holds for both directions: length 0 is refused here
    // although 0 % x_points is 0.
    if (x_length < kMinLength || x_length % x_points != 0) {
        if (inverse) {
            HPL_LOGE("src dimensionSize[0] should be multiple of {} ifft point in x-axis, but got: {}", x_points,
                     x_length);
        } else {
            HPL_LOGE("src dimensionSize[0] should be multiple of {} fft point in x-axis, but got: {}", x_points,
                     x_length);
        }
        return kInvalid;
    }
    const int32_t y_points = Points(param->ny);
    const int32_t y_length = src->dimensionSize[1];
    // Each axis is measured against its own points. A 64 by 32 input with nx 0 and ny 1 passes, as
    // 64 % 16 and 32 % 32 are both 0.
    if (y_length < kMinLength || y_length % y_points != 0) {
        if (inverse) {
            HPL_LOGE("src dimensionSize[1] should be multiple of {} ifft point in y-axis, but got: {}", y_points,
                     y_length);
        } else {
            HPL_LOGE("src dimensionSize[1] should be multiple of {} fft point in y-axis, but got: {}", y_points,
                     y_length);
        }
        return kInvalid;
    }
    return CheckSameKind(dst, src, 2);
}

// Writes the parameter fields of a record behind its two descriptors.
void WriteParams(ComplexPairSpec<sizeof(FFTSpec)>& spec, const kxHPLFFTParam& param) {
    const uint32_t p_size = static_cast<uint32_t>(param.pSize);
    // The fields are placed by byte offset: the code in bytes 0 to 3, normalize in byte 4. memcpy
    // asks for no alignment of params.
    std::memcpy(spec.params, &p_size, sizeof(p_size));
    std::memcpy(spec.params + 4, &param.normalize, sizeof(param.normalize));
}
// The 2D record has one more code, which moves normalize: nx at offset 0, ny at 4, normalize at 8.
void WriteParams(ComplexPairSpec<sizeof(FFT2DSpec)>& spec, const kxHPLFFT2DParam& param) {
    const uint32_t nx = static_cast<uint32_t>(param.nx);
    const uint32_t ny = static_cast<uint32_t>(param.ny);
    std::memcpy(spec.params, &nx, sizeof(nx));
    std::memcpy(spec.params + 4, &ny, sizeof(ny));
    std::memcpy(spec.params + 8, &param.normalize, sizeof(param.normalize));
}

// The unnamed parameter is not read; its type lets BuildAndRun pick this overload for the 1D
// functions.
void LogBuilt(const char* name, const kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
              const kxHPLFFTParam*) {
    // Any name other than this exact one is logged as the inverse, so the string passed by the
    // exported function must match it.
    if (std::strcmp(name, "kxFFT1D") == 0) {
        HPL_LOGD("FFT1D, src: {}, dst: {}", Imaginary2Str(src), Imaginary2Str(dst));
    } else {
        HPL_LOGD("IFFT1D, src: {}, dst: {}", Imaginary2Str(src), Imaginary2Str(dst));
    }
}

// Chosen for the 2D functions by the type of param. The forward line also prints the parameters,
// the inverse line does not.
void LogBuilt(const char* name, const kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
              const kxHPLFFT2DParam* param) {
    if (std::strcmp(name, "kxFFT2D") == 0) {
        HPL_LOGD("FFT2D, src: {}, dst: {}, param: normalize: {}, nx: {}, ny: {}", Imaginary2Str(src),
                 Imaginary2Str(dst), static_cast<int>(param->normalize), param->nx, param->ny);
    } else {
        HPL_LOGD("IFFT2D, src: {}, dst: {}", Imaginary2Str(src), Imaginary2Str(dst));
    }
}

// Takes a task and an op, writes the op's record, and runs the task or
// hands it to the caller.
template <typename Op, typename Param>
int32_t BuildAndRun(kxQVXTaskHandle* handle, kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
                    const Param* param, const char* name) {
    // The task is taken before the op, so when the task pool is empty there is nothing to give
    // back.
    HPLTask* task = HPLTaskPool::Alloc();
    if (task == nullptr) {
        HPL_LOGE("task number exceed limit");
        return KX_QVX_ERR_TASK_LIMIT;
    }
    Op* op = ClientOpPool<Op>::Alloc();
    if (op == nullptr) {
        HPL_LOGE("op number exceed limit.");
        // The task holds no op yet and goes straight back to its pool. Without this, each call
        // that finds no op would use up one task.
        task->Free();
        return KX_QVX_ERR_OP_LIMIT;
    }
    // An op from the pool may have served an earlier call, so its record is reset before the new
    // values go in.
    op->ClearSpec();
    if (auto* spec = op->spec(); spec != nullptr && op->OwnsSpec()) {
        CopyInto(spec->src, *src);
        CopyInto(spec->dst, *dst);
        WriteParams(*spec, *param);
    } else {
        // The op fails when it runs, with the code of a missing record.
        VNLOG_FMT("VP", ::vantor::qvx::vnlog_wrapper::log_err, "dsp op init spec failed.");
    }
    // From here on the op is reached through the task and goes back to its pool when the task is
    // released, so nothing below has to free it.
    task->AddOp(op, true);
    LogBuilt(name, dst, src, param);
    return QVXTask::StashOrSyncRun(handle, task, name);
}

}  // namespace

}  // namespace hpl
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

using namespace vantor::qvx;
using namespace vantor::qvx::hpl;

extern "C" {

// The four exported functions share one path: the check of their family, told the direction by its
// first argument, then BuildAndRun with the op type of the function. No pool is touched before the
// check has passed, so a refused call leaves nothing to clean up.
int32_t kxFFT1D(kxQVXTaskHandle* taskHandle, kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
                const kxHPLFFTParam* param) {
    if (int32_t rc = Check1D(false, taskHandle, dst, src, param); rc != 0) return rc;
    return BuildAndRun<HPLFFT1DDspOp>(taskHandle, dst, src, param, "kxFFT1D");
}

// Apart from the op type and the wording of one message, the inverse differs from kxFFT1D in
// accepting length 0.
int32_t kxIFFT1D(kxQVXTaskHandle* taskHandle, kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
                 const kxHPLFFTParam* param) {
    if (int32_t rc = Check1D(true, taskHandle, dst, src, param); rc != 0) return rc;
    return BuildAndRun<HPLIFFT1DDspOp>(taskHandle, dst, src, param, "kxIFFT1D");
}

// The name passed on is also what LogBuilt compares to tell forward from inverse.
int32_t kxFFT2D(kxQVXTaskHandle* taskHandle, kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
                const kxHPLFFT2DParam* param) {
    if (int32_t rc = Check2D(false, taskHandle, dst, src, param); rc != 0) return rc;
    return BuildAndRun<HPLFFT2DDspOp>(taskHandle, dst, src, param, "kxFFT2D");
}

// Passing true changes only the wording of the messages, as both 2D directions have the same
// limits.
int32_t kxIFFT2D(kxQVXTaskHandle* taskHandle, kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
                 const kxHPLFFT2DParam* param) {
    if (int32_t rc = Check2D(true, taskHandle, dst, src, param); rc != 0) return rc;
    return BuildAndRun<HPLIFFT2DDspOp>(taskHandle, dst, src, param, "kxIFFT2D");
}

}  // extern "C"
