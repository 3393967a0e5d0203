// Helpers of the image-function tests: descriptors that pass the address
// checks, the single op of a task the caller holds, and a table runner.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kx_qvx.h"
#include "kx_vp_imgproc.h"
#include "qvx/task/qvx_task.h"
#include "dspop/dsp_op.h"
#include "vp/kx_vp_task.h"

namespace dsp_test {

// Addresses that are never dereferenced: an asynchronous call only checks
// and copies them.
inline void* FakeAddress(uintptr_t offset) {
    static uint8_t backing[64];
    return backing + offset % sizeof(backing);
}

// An image of one plane, or two for formats 1, 10 and 11.
inline kxVPImage Img(int32_t width, int32_t height, uint8_t format = 0, uint8_t type = 0, int32_t stride = -1,
                     int32_t uv_stride = -1) {
    static const int32_t kBytes[12] = {1, 3, 4, 2, 4, 6, 4, 4, 8, 16, 2, 2};
    kxVPImage image{};
    image.imageFormat = format;
    image.imageType = type;
    image.width = width;
    image.height = height;
    image.stride = stride >= 0 ? stride : width * (type < 12 ? kBytes[type] : 1);
    image.dataVirAddr = FakeAddress(1);
    image.dataPhyAddr = 0x10000;
    if (format == 1 || format == 10 || format == 11) {
        image.uvVirAddr = FakeAddress(2);
        image.uvPhyAddr = 0x20000;
        image.uvStride = uv_stride >= 0 ? uv_stride : width;
    }
    return image;
}

inline kxVPImage With(kxVPImage image, const std::function<void(kxVPImage&)>& change) {
    change(image);
    return image;
}

// The op of the one-op vision task behind a handle.
inline vantor::qvx::DspBaseOp* OpOf(kxQVXTaskHandle handle) {
    auto* task = dynamic_cast<vantor::qvx::vp::VPTask*>(static_cast<vantor::qvx::QVXTask*>(handle));
    if (task == nullptr || task->segments_.size() != 1 || task->segments_[0].size() != 1) return nullptr;
    return dynamic_cast<vantor::qvx::DspBaseOp*>(task->segments_[0][0]);
}

inline const uint8_t* RecordBytes(kxQVXTaskHandle handle) {
    vantor::qvx::DspBaseOp* op = OpOf(handle);
    return op != nullptr ? static_cast<const uint8_t*>(op->mem_.virAddr) : nullptr;
}

template <typename V>
V RecordAt(const uint8_t* record, size_t offset) {
    V value;
    std::memcpy(&value, record + offset, sizeof(V));
    return value;
}

// The caller's value as a record carries it: its padding bytes 0.
template <typename V>
V WithoutPadding(const V& value) {
    V copy;
    std::memcpy(&copy, &value, sizeof(V));
    __builtin_clear_padding(&copy);
    return copy;
}

// Every field of the image at offset, and 0 in its padding.
inline bool SameImage(const uint8_t* record, size_t offset, const kxVPImage& image) {
    const kxVPImage sent = WithoutPadding(image);
    return std::memcmp(record + offset, &sent, sizeof(sent)) == 0;
}

// One call of an image function with a handle pointer, and the code it
// must return.
struct CallCase {
    std::string name;
    std::function<int32_t(kxQVXTaskHandle*)> call;
    int32_t code;
};

// Runs each case asynchronously: a refused call leaves the handle null, an
// accepted one holds a task of the one op with the given id, released here.
inline void RunCases(const std::vector<CallCase>& cases, int op_id) {
    for (const CallCase& c : cases) {
        kxQVXTaskHandle handle = nullptr;
        EXPECT_EQ(c.call(&handle), c.code) << c.name;
        if (c.code != 0) {
            EXPECT_EQ(handle, nullptr) << c.name;
            continue;
        }
        vantor::qvx::DspBaseOp* op = OpOf(handle);
        ASSERT_NE(op, nullptr) << c.name;
        EXPECT_EQ(op->GetTypeId(), op_id) << c.name;
        EXPECT_EQ(kxQVXReleaseTask(handle), 0) << c.name;
    }
}

}  // namespace dsp_test
