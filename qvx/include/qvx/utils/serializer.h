// Base of every task and op that can cross to the relay service: the
// request or response bytes, the object's own shared body buffer and the
// buffers imported while a request was read.
#pragma once

#include <cstdint>
#include <vector>

#include "kx_mem.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT Serializer {
public:
    Serializer();
    virtual ~Serializer();

    virtual int SerializeReq();
    virtual int DeSerializeReq(const void* data, int len);
    virtual int SerializeRsp();
    virtual int DeSerializeRsp(const void* data, int len);
    virtual int GetTypeId();
    // Frees every imported buffer.
    virtual int Release();

    kx_mem_common_buf_t req_buf_;
    std::vector<uint8_t> msg_;
    std::vector<uint64_t> imported_bufs_;
};

// Describes the allocator buffer that contains virtual_address.
QVX_EXPORT int SerializeBuffer(kx_mem_common_buf_t* desc, uint64_t virtual_address);
// Makes the body buffer of desc hold at least size bytes.
QVX_EXPORT int TryMallocKxmBuffer(kx_mem_common_buf_t* desc, uint64_t size);
// Imports a buffer that another process described; owner (may be null)
// keeps the mapping until its Release or destruction.
QVX_EXPORT int DeSerializeBuffer(kx_mem_common_buf_t* desc, uint64_t& virtual_address, uint64_t& physical_address,
                                 Serializer* owner);
// The same, for a reader of length bytes at the imported address: fails
// with -400005, importing nothing, unless they all lie inside the buffer.
// Every reader of a buffer that another process described uses this one.
QVX_EXPORT int DeSerializeBuffer(kx_mem_common_buf_t* desc, uint64_t& virtual_address, uint64_t& physical_address,
                                 Serializer* owner, uint64_t length);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
