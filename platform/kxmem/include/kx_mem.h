/* Shared-memory allocator interface (stand-in of libkxmem). */
#ifndef KX_MEM_H
#define KX_MEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_MEM_API __attribute__((visibility("default")))

/* Flags word of an allocation: usage, location and cache bits. */
typedef uint64_t mem_usage_t;

/* Descriptor of one shared buffer. It may be handed to another process,
 * which imports it with kx_mem_import_com_buf. */
typedef struct kx_mem_common_buf {
    uint8_t handle[16];  /* allocator's own identification of the buffer */
    uint64_t size;       /* size in bytes */
    uint64_t virt_addr;  /* virtual address in the process that filled it */
    uint64_t phys_addr;  /* physical address */
    uint64_t offset;     /* offset within the buffer */
} kx_mem_common_buf_t;

KX_MEM_API int32_t kx_mem_module_open(void);
KX_MEM_API int32_t kx_mem_module_close(void);

KX_MEM_API int32_t kx_mem_alloc_com_buf(uint64_t size, mem_usage_t flags, kx_mem_common_buf_t* buf);
KX_MEM_API int32_t kx_mem_free_buf_with_vaddr(uint64_t vaddr);
KX_MEM_API int32_t kx_mem_flush_buf_with_vaddr(uint64_t vaddr, uint64_t size);
KX_MEM_API int32_t kx_mem_invalidate_buf_with_vaddr(uint64_t vaddr, uint64_t size);

/* Describes the buffer that contains vaddr; offset (optional) receives the
 * distance of vaddr from the start of the buffer, which is also stored in
 * buf->offset. */
KX_MEM_API int32_t kx_mem_get_buf_type_and_buf_with_vaddr(uint64_t vaddr, int32_t* type,
                                                          kx_mem_common_buf_t* buf, uint64_t* offset);

/* Maps into this process the buffer that a descriptor of any process
 * describes; the new mapping is released with kx_mem_free_buf_with_vaddr. */
KX_MEM_API int32_t kx_mem_import_com_buf(const kx_mem_common_buf_t* buf, kx_mem_common_buf_t* imported);

/* Labelled scatter allocation offered by newer allocator versions only;
 * callers look it up by name at run time. */
typedef int32_t (*kx_mem_scatter_alloc_com_buf_with_label_t)(uint64_t* sizes, mem_usage_t* flags,
                                                             uint32_t count, const char* label,
                                                             int32_t contiguous, kx_mem_common_buf_t* bufs);

#ifdef __cplusplus
}
#endif

#endif
