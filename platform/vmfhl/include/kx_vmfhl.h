/* Stand-in of libvmfhl: the calls of the GDC, stitch and pyramid units.
 *
 * gdcInit opens a core and returns its handle (core + 1 unless a test chose
 * another value); gdcProcessImage checks the handle, records the 48-byte
 * processing descriptor, writes the byte KX_VMFHL_DST_MARK at the start of
 * both destination planes and returns 0 (or the injected code); gdcDeinit
 * closes a handle. The stitch and pyramid calls work alike: sthInit opens
 * the one stitch unit (handle KX_VMFHL_STH_HANDLE), pymInit a pyramid
 * device (device + KX_VMFHL_PYM_HANDLE_BASE); each process call records its
 * attribute record and addresses and marks the destination planes it was
 * given. No image is computed. */
#ifndef KX_VMFHL_H
#define KX_VMFHL_H

#include <stdint.h>

#define KX_VMFHL_API __attribute__((visibility("default")))

#define KX_VMFHL_GDC_DESCRIPTOR_LEN 48
#define KX_VMFHL_DST_MARK 0x5A
/* A handle the unit does not know. */
#define KX_VMFHL_ERR_HANDLE (-8001)
#define KX_VMFHL_STH_ATTR_LEN 2032
#define KX_VMFHL_STH_SOURCES 4
#define KX_VMFHL_STH_HANDLE 0x51
#define KX_VMFHL_PYM_ATTR_LEN 344
#define KX_VMFHL_PYM_LEVELS 6
#define KX_VMFHL_PYM_HANDLE_BASE 0x70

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

/* ---- stitch unit ---- */
KX_VMFHL_API int64_t sthInit(int32_t flags, int32_t dump);
KX_VMFHL_API int32_t sthProcessImage(int64_t handle, void* srcY[KX_VMFHL_STH_SOURCES],
                                     void* srcUV[KX_VMFHL_STH_SOURCES], const void* attr, void* dstY, void* dstUV);
KX_VMFHL_API int32_t sthDeinit(int64_t handle);

/* One stitch run as the unit received it. */
typedef struct kx_vmfhl_sth_run {
    int64_t handle;
    void* srcY[KX_VMFHL_STH_SOURCES];
    void* srcUV[KX_VMFHL_STH_SOURCES];
    void* dstY;
    void* dstUV;
    uint8_t attr[KX_VMFHL_STH_ATTR_LEN];
} kx_vmfhl_sth_run;

/* The handle the next sthInit returns (0 restores KX_VMFHL_STH_HANDLE). */
KX_VMFHL_API void kx_vmfhl_test_sth_init_result(int64_t handle);
/* Calls of sthInit since load, and the dump flag of the last one. */
KX_VMFHL_API int32_t kx_vmfhl_test_sth_init_calls(int32_t* last_dump);
/* The code of the next sthProcessImage calls (0 restores). */
KX_VMFHL_API void kx_vmfhl_test_sth_fail_process(int32_t code);
KX_VMFHL_API int32_t kx_vmfhl_test_sth_process_calls(void);
/* The last run; 0, or -1 when there was none. */
KX_VMFHL_API int32_t kx_vmfhl_test_sth_last_process(kx_vmfhl_sth_run* run);
KX_VMFHL_API int32_t kx_vmfhl_test_sth_open_count(void);

/* ---- pyramid unit ---- */
KX_VMFHL_API int64_t pymInit(int32_t device);
KX_VMFHL_API int32_t pymProcessImage(int64_t handle, void* srcY, void* srcUV, const void* attr,
                                     void* dstY[KX_VMFHL_PYM_LEVELS], void* dstUV[KX_VMFHL_PYM_LEVELS]);
KX_VMFHL_API int32_t pymDeinit(int64_t handle);

typedef struct kx_vmfhl_pym_run {
    int64_t handle;
    void* srcY;
    void* srcUV;
    void* dstY[KX_VMFHL_PYM_LEVELS];
    void* dstUV[KX_VMFHL_PYM_LEVELS];
    uint8_t attr[KX_VMFHL_PYM_ATTR_LEN];
} kx_vmfhl_pym_run;

/* The handle the next pymInit of the device returns (0 restores the
 * device's own). */
KX_VMFHL_API void kx_vmfhl_test_pym_init_result(int32_t device, int64_t handle);
/* The devices pymInit was called for since load, in order; their number
 * (at most capacity are written). */
KX_VMFHL_API int32_t kx_vmfhl_test_pym_init_devices(int32_t* devices, int32_t capacity);
KX_VMFHL_API void kx_vmfhl_test_pym_fail_process(int32_t code);
KX_VMFHL_API int32_t kx_vmfhl_test_pym_process_calls(void);
KX_VMFHL_API int32_t kx_vmfhl_test_pym_last_process(kx_vmfhl_pym_run* run);
KX_VMFHL_API int32_t kx_vmfhl_test_pym_open_count(void);

#ifdef __cplusplus
}
#endif

#endif /* KX_VMFHL_H */
