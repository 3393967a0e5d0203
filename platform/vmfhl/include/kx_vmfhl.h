/* Stand-in of libvmfhl: the GDC unit's calls.
 *
 * gdcInit opens a core and returns its handle (core + 1 unless a test chose
 * another value); gdcProcessImage checks the handle, records the 48-byte
 * processing descriptor, writes the byte KX_VMFHL_DST_MARK at the start of
 * both destination planes and returns 0 (or the injected code); gdcDeinit
 * closes a handle. No image is computed. */
#ifndef KX_VMFHL_H
#define KX_VMFHL_H

#include <stdint.h>

#define KX_VMFHL_API __attribute__((visibility("default")))

#define KX_VMFHL_GDC_DESCRIPTOR_LEN 48
#define KX_VMFHL_DST_MARK 0x5A
/* A handle the unit does not know. */
#define KX_VMFHL_ERR_HANDLE (-8001)

#ifdef __cplusplus
extern "C" {
#endif

KX_VMFHL_API int64_t gdcInit(int32_t core);
KX_VMFHL_API int32_t gdcProcessImage(int64_t handle, void* srcY, void* srcUV, void* dstY, void* dstUV,
                                     const void* descriptor);
KX_VMFHL_API int32_t gdcDeinit(int64_t handle);

/* ---- test controls ---- */
/* The handle the next gdcInit of the core returns (0 restores core + 1). */
KX_VMFHL_API void kx_vmfhl_test_gdc_init_result(int32_t core, int64_t handle);
/* The code of the next gdcProcessImage calls (0 restores). */
KX_VMFHL_API void kx_vmfhl_test_gdc_fail_process(int32_t code);
/* Calls of gdcProcessImage since load, and the last one's handle and
 * descriptor; 0, or -1 when there was none. */
KX_VMFHL_API int32_t kx_vmfhl_test_gdc_process_calls(void);
KX_VMFHL_API int32_t kx_vmfhl_test_gdc_last_process(int64_t* handle, uint8_t descriptor[KX_VMFHL_GDC_DESCRIPTOR_LEN]);
/* Handles opened and not closed. */
KX_VMFHL_API int32_t kx_vmfhl_test_gdc_open_count(void);

#ifdef __cplusplus
}
#endif

#endif /* KX_VMFHL_H */
