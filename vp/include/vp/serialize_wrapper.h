// The relay forms of image, array and memory descriptors: each buffer
// crosses as a shared-memory descriptor that the receiver imports, never as
// a pointer of the sender.
#pragma once

#include <cstdint>

#include "kx_mem.h"
#include "kx_qvx_sys.h"
#include "kx_vp.h"
#include "qvx/utils/serializer.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

struct kxVPImageSerializeWrapper {
    uint8_t imageFormat;
    uint8_t imageType;
    uint8_t reserved0[2];
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t uvStride;
    uint8_t reserved1[4];
    kx_mem_common_buf_t data;
    kx_mem_common_buf_t uv;
};
static_assert(sizeof(kxVPImageSerializeWrapper) == 120);

struct kxVPArraySerializeWrapper {
    uint32_t memSize;
    uint32_t size;
    kx_mem_common_buf_t data;
};
static_assert(sizeof(kxVPArraySerializeWrapper) == 56);

struct kxQVXSysMemSerializeWrapper {
    uint64_t memSize;
    kx_mem_common_buf_t data;
};
static_assert(sizeof(kxQVXSysMemSerializeWrapper) == 56);

// 0, or -400005 when a buffer is not the allocator's or cannot be imported,
// or when the sizes a wrapper claims exceed the buffer that was imported.
VP_EXPORT int32_t Serialize(kxVPImageSerializeWrapper* wrapper, const kxVPImage* image);
VP_EXPORT int32_t DeSerialize(kxVPImage* image, Serializer* serializer, kxVPImageSerializeWrapper* wrapper);
VP_EXPORT int32_t Serialize(kxVPArraySerializeWrapper* wrapper, const kxVPArray* array);
VP_EXPORT int32_t DeSerialize(kxVPArray* array, Serializer* serializer, kxVPArraySerializeWrapper* wrapper);
VP_EXPORT int32_t Serialize(kxQVXSysMemSerializeWrapper* wrapper, const kxQVXSysMem* mem);
VP_EXPORT int32_t DeSerialize(kxQVXSysMem* mem, Serializer* serializer, kxQVXSysMemSerializeWrapper* wrapper);

// Bytes of the allocator's buffer from address to its end; 0 when the
// address lies in no buffer. Relayed op data whose length depends on its
// own counts is checked against it.
VP_EXPORT uint64_t RelayedBytesFrom(uint64_t address);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
