/*
 * Provides the serializers' base behaviour and the helpers that pass memory buffers between
 * processes. SerializeBuffer describes a local address; DeSerializeBuffer imports such a
 * description and returns the addresses to use. An import is recorded with its owner, whose
 * Release or destructor frees it. Failures are logged after InMemoryLibrary has returned, when its
 * lock is no longer held.
 */
#include "qvx/utils/serializer.h"

#include <cstring>

#include "kx_qvx_sys.h"
#include "qvx/utils/msg_pool.h"
#include "qvx/utils/recyclable.h"
#include "utils/memory_library.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

void Recyclable::Free() {
    if (recycle_func_) recycle_func_(this);
}

// A zero virt_addr stands for "no request buffer"; the destructor relies on it to decide whether
// there is one to free.
Serializer::Serializer() { std::memset(&req_buf_, 0, sizeof(req_buf_)); }

Serializer::~Serializer() {
    if (req_buf_.virt_addr != 0) {
        kxQVXSysMem mem{0, reinterpret_cast<void*>(req_buf_.virt_addr), req_buf_.size};
        kxQVXFree(&mem);
    }
    for (uint64_t vaddr : imported_bufs_) kxQVXFreeMem(reinterpret_cast<void*>(vaddr));
}

// The base version refuses: it logs the type id and returns -1.
int Serializer::SerializeReq() {
    QVX_LOGE("Do not support SerializeReq of Serializer {}", GetTypeId());
    return -1;
}

int Serializer::DeSerializeReq(const void*, int) {
    QVX_LOGE("Do not support DeSerializeReq of Serializer {}", GetTypeId());
    return -1;
}

int Serializer::SerializeRsp() {
    QVX_LOGE("Do not support SerializeRsp of Serializer {}", GetTypeId());
    return -1;
}

int Serializer::DeSerializeRsp(const void*, int) {
    QVX_LOGE("Do not support DeSerializeRsp of Serializer {}", GetTypeId());
    return -1;
}

int Serializer::GetTypeId() { return 0; }

int Serializer::Release() {
    for (uint64_t vaddr : imported_bufs_) kxQVXFreeMem(reinterpret_cast<void*>(vaddr));
    // Cleared so that the destructor does not free the same mappings again. The request buffer is
    // kept.
    imported_bufs_.clear();
    return 0;
}

int SerializeBuffer(kx_mem_common_buf_t* desc, uint64_t virtual_address) {
    int32_t type = 0;
    const int32_t ret = InMemoryLibrary(
        [&] { return kx_mem_get_buf_type_and_buf_with_vaddr(virtual_address, &type, desc, nullptr); });
    if (ret != 0) {
        QVX_LOGE("kx_mem_get_buf_type_and_buf_with_vaddr failed, ret {}", ret);
        return KX_QVX_ERR_MEM_INVALID;
    }
    return 0;
}

// Reuses the buffer when it is large enough: with 4096 bytes held, a request for 1000 returns at
// once, while one for 8192 allocates a new buffer and frees the old one. The old contents are not
// copied.
int TryMallocKxmBuffer(kx_mem_common_buf_t* desc, uint64_t size) {
    if (desc == nullptr) return KX_QVX_ERR_INVALID_ARGUMENT;
    if (desc->virt_addr != 0 && desc->size >= size) return 0;
    kxQVXSysMem mem{};
    int32_t ret = kxQVXMallocCached(&mem, size, 0);
    if (ret != 0) return ret;
    // SerializeBuffer writes over desc, so the old description is kept to restore on failure and
    // to free the old buffer on success.
    kx_mem_common_buf_t old = *desc;
    if (SerializeBuffer(desc, reinterpret_cast<uint64_t>(mem.virAddr)) != 0) {
        *desc = old;
        kxQVXFree(&mem);
        return KX_QVX_ERR_MEM_INVALID;
    }
    if (old.virt_addr != 0) {
        kxQVXSysMem previous{0, reinterpret_cast<void*>(old.virt_addr), old.size};
        kxQVXFree(&previous);
    }
    return 0;
}

int DeSerializeBuffer(kx_mem_common_buf_t* desc, uint64_t& virtual_address, uint64_t& physical_address,
                      Serializer* owner) {
    // A length of 0 still requires the offset to lie inside the buffer.
    return DeSerializeBuffer(desc, virtual_address, physical_address, owner, 0);
}

// Length is compared with what remains behind the offset, which avoids a sum that could overflow:
// 4096 bytes with offset 1024 accept a length up to 3072. On failure both addresses are left as
// they were.
int DeSerializeBuffer(kx_mem_common_buf_t* desc, uint64_t& virtual_address, uint64_t& physical_address,
                      Serializer* owner, uint64_t length) {
    if (desc == nullptr) return KX_QVX_ERR_MEM_INVALID;
    kx_mem_common_buf_t imported;
    std::memset(&imported, 0, sizeof(imported));
    const int32_t ret = InMemoryLibrary([&] { return kx_mem_import_com_buf(desc, &imported); });
    if (ret != 0) {
        QVX_LOGE("kx_mem_import_com_buf failed, ret {}.", ret);
        return KX_QVX_ERR_MEM_INVALID;
    }
    // The offset comes from another process: it must stay inside the buffer
    // that was actually imported.
    if (imported.size < desc->size || imported.offset >= imported.size ||
        length > imported.size - imported.offset) {
        QVX_LOGE("imported buffer is invalid, {} bytes at offset {} of a buffer of {} bytes", length,
                 imported.offset, imported.size);
        // No owner has recorded this import yet, so it is freed here.
        InMemoryLibrary([&] { return kx_mem_free_buf_with_vaddr(imported.virt_addr); });
        return KX_QVX_ERR_MEM_INVALID;
    }
    virtual_address = imported.virt_addr + imported.offset;
    physical_address = imported.phys_addr + imported.offset;
    // The mapping is released by its start address, which the offset moved.
    if (owner != nullptr) owner->imported_bufs_.push_back(imported.virt_addr);
    return 0;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
