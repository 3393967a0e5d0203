/*
 * Turns images, arrays and system memory blocks into relay records and back. The sending side
 * copies the plain fields and describes each buffer by its virtual address; the receiving side
 * copies the fields back, imports the buffers and takes both the virtual and the physical address
 * from that import. The receiving functions share one import helper, which compares the bytes a
 * record asks for with what the buffer holds. A non-zero return means the target struct may be
 * only partly filled.
 */
#include "vp/serialize_wrapper.h"

#include "kx_qvx.h"
#include "dspop/dsp_op_smmu.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

bool TwoPlanes(uint8_t format) {
    return format == KX_VP_IMAGE_FORMAT_NV12 || format == KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB ||
           format == KX_VP_IMAGE_FORMAT_NV12_Y12C8_MSB;
}

// Imports one buffer and checks that it holds at least need bytes from the
// address the descriptor names; a refused import is given up again.
int32_t Import(kx_mem_common_buf_t* desc, uint64_t need, Serializer* serializer, uint64_t& virtual_address,
               uint64_t& physical_address) {
    uint64_t va = 0;
    uint64_t pa = 0;
    int32_t rc = DeSerializeBuffer(desc, va, pa, serializer);
    if (rc != 0) return rc;
    // Counts from the offset to the end of the buffer: size 4096 with offset 1024 leaves 3072
    // bytes. An offset at or past the end gives 0 instead of a wrapped, huge number.
    const uint64_t available = desc->offset < desc->size ? desc->size - desc->offset : 0;
    if (need > available) {
        VP_LOGE("relayed buffer holds {} bytes, but {} are named", available, need);
        // Owned imports go with their serializer; an unowned one is ours.
        if (serializer == nullptr) kx_mem_free_buf_with_vaddr(va - desc->offset);
        return KX_QVX_ERR_MEM_INVALID;
    }
    // The results are written only on success, so a caller that passes a field of its own struct
    // keeps the old value there when the import is refused.
    virtual_address = va;
    physical_address = pa;
    return 0;
}

}  // namespace

// The physical addresses are not copied as fields, since the receiver gets them from its own
// import. For a format with a single plane the uv descriptor is left untouched, and DeSerialize
// makes the same format test before it reads it.
int32_t Serialize(kxVPImageSerializeWrapper* wrapper, const kxVPImage* image) {
    wrapper->imageFormat = image->imageFormat;
    wrapper->imageType = image->imageType;
    wrapper->width = image->width;
    wrapper->height = image->height;
    wrapper->stride = image->stride;
    wrapper->uvStride = image->uvStride;
    int32_t rc = SerializeBuffer(&wrapper->data, reinterpret_cast<uint64_t>(image->dataVirAddr));
    if (rc != 0) return rc;
    if (!TwoPlanes(image->imageFormat)) return 0;
    return SerializeBuffer(&wrapper->uv, reinterpret_cast<uint64_t>(image->uvVirAddr));
}

int32_t DeSerialize(kxVPImage* image, Serializer* serializer, kxVPImageSerializeWrapper* wrapper) {
    image->imageFormat = wrapper->imageFormat;
    image->imageType = wrapper->imageType;
    image->width = wrapper->width;
    image->height = wrapper->height;
    image->stride = wrapper->stride;
    image->uvStride = wrapper->uvStride;
    // The geometry is the peer's: a size that is negative, wraps or does not
    // fit a DSP record is refused before any buffer is imported for it.
    const int64_t first_need = ImageFirstPlaneSize(*image);
    const int64_t uv_need = wrapper->imageFormat == KX_VP_IMAGE_FORMAT_NV12 ? ImageSecondPlaneSize(*image) : 0;
    if (first_need < 0 || uv_need < 0) {
        VP_LOGE("relayed image {} x {}, stride {}, uv stride {} has no valid plane size", image->width,
                image->height, image->stride, image->uvStride);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    uint64_t va = 0;
    int32_t rc = Import(&wrapper->data, static_cast<uint64_t>(first_need), serializer, va, image->dataPhyAddr);
    if (rc != 0) return rc;
    image->dataVirAddr = reinterpret_cast<void*>(va);
    if (!TwoPlanes(wrapper->imageFormat)) return 0;
    rc = Import(&wrapper->uv, static_cast<uint64_t>(uv_need), serializer, va, image->uvPhyAddr);
    if (rc != 0) return rc;
    image->uvVirAddr = reinterpret_cast<void*>(va);
    return 0;
}

int32_t Serialize(kxVPArraySerializeWrapper* wrapper, const kxVPArray* array) {
    wrapper->memSize = array->memSize;
    wrapper->size = array->size;
    return SerializeBuffer(&wrapper->data, reinterpret_cast<uint64_t>(array->virAddr));
}

// The record's memSize is also the number of bytes the import must provide. A memSize of 4096 over
// a buffer of 4096 bytes with offset 1024 is refused, as only 3072 bytes remain; virAddr and
// phyAddr then stay as they were.
int32_t DeSerialize(kxVPArray* array, Serializer* serializer, kxVPArraySerializeWrapper* wrapper) {
    array->memSize = wrapper->memSize;
    array->size = wrapper->size;
    uint64_t va = 0;
    int32_t rc = Import(&wrapper->data, wrapper->memSize, serializer, va, array->phyAddr);
    if (rc != 0) return rc;
    array->virAddr = reinterpret_cast<void*>(va);
    return 0;
}

int32_t Serialize(kxQVXSysMemSerializeWrapper* wrapper, const kxQVXSysMem* mem) {
    wrapper->memSize = mem->memSize;
    return SerializeBuffer(&wrapper->data, reinterpret_cast<uint64_t>(mem->virAddr));
}

int32_t DeSerialize(kxQVXSysMem* mem, Serializer* serializer, kxQVXSysMemSerializeWrapper* wrapper) {
    mem->memSize = wrapper->memSize;
    uint64_t va = 0;
    int32_t rc = Import(&wrapper->data, wrapper->memSize, serializer, va, mem->phyAddr);
    if (rc != 0) return rc;
    mem->virAddr = reinterpret_cast<void*>(va);
    return 0;
}

// Finds the buffer that contains the address and returns the bytes from there to its end, so an
// address 1000 bytes into a buffer of 4096 gives 3096. An address the lookup does not know gives
// 0, which callers cannot tell from an address at the very end.
uint64_t RelayedBytesFrom(uint64_t address) {
    kx_mem_common_buf_t buffer{};
    int32_t type = 0;
    uint64_t offset = 0;
    if (kx_mem_get_buf_type_and_buf_with_vaddr(address, &type, &buffer, &offset) != 0) return 0;
    return offset < buffer.size ? buffer.size - offset : 0;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
