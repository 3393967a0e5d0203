/* Stand-in of libwarpbin, the generator of GDC configuration binaries.
 *
 * kxn_gen_gdc_cfg takes a 40-byte size record and a 328-byte map record
 * (whose bytes 296-303 hold the address of the map's points: mapHeight rows
 * of mapWidth points of two doubles, with the map's width and height at
 * bytes 8 and 12) and hands out a buffer that the caller frees with
 * kxn_free_gdc_cfg. No correction is computed: the binary is
 *   "KXGDCCFG", the 40 size-record bytes, map-record bytes 0-295, and a
 *   64-bit FNV-1a hash of the map's points,
 * so that equal records and maps give equal bytes. The kxn_warpbin_test_*
 * functions keep the last records and let tests make calls fail. */
#ifndef KX_WARPBIN_H
#define KX_WARPBIN_H

#include <stdint.h>

#define KX_WARPBIN_API __attribute__((visibility("default")))

#define KX_WARPBIN_SIZE_RECORD_LEN 40
#define KX_WARPBIN_MAP_RECORD_LEN 328
#define KX_WARPBIN_BINARY_LEN (8 + KX_WARPBIN_SIZE_RECORD_LEN + 296 + 8)

#ifdef __cplusplus
extern "C" {
#endif

/* 0 and the binary in *buffer and *size, or a negative code (-1 for a null
 * argument or a map record without points). */
KX_WARPBIN_API int32_t kxn_gen_gdc_cfg(const void* size_record, const void* map_record, int32_t mode, void** buffer,
                                       uint64_t* size);
KX_WARPBIN_API void kxn_free_gdc_cfg(void* buffer);

/* ---- test controls ---- */
/* The next generations return code (0 restores). */
KX_WARPBIN_API void kxn_warpbin_test_fail(int32_t code);
/* Copies of the records of the last generation and its mode; 0, or -1 when
 * there was none. */
KX_WARPBIN_API int32_t kxn_warpbin_test_last_records(uint8_t size_record[KX_WARPBIN_SIZE_RECORD_LEN],
                                                     uint8_t map_record[KX_WARPBIN_MAP_RECORD_LEN], int32_t* mode);
/* Generated buffers not yet freed. */
KX_WARPBIN_API int32_t kxn_warpbin_test_live_buffers(void);
/* Forgets the records and the failure. */
KX_WARPBIN_API void kxn_warpbin_test_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* KX_WARPBIN_H */
