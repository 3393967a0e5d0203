/* System log library: the print functions, and the recording interface of
 * this stand-in through which tests read back what was printed. */
#ifndef KX_PLOG_H
#define KX_PLOG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_PLOG_API __attribute__((visibility("default")))

/* Buffer id of entries written with __android_log_print. */
#define KX_PLOG_DEFAULT_BUFFER (-1)

KX_PLOG_API int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
KX_PLOG_API int __android_log_buf_print(int buffer_id, int priority, const char* tag,
                                        const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/* Recording. Entries are kept in call order until reset. */
KX_PLOG_API size_t kx_plog_entry_count(void);
/* Copies entry index; tag and text are NUL-terminated and cut to their
 * capacity. Returns 0, or -1 when index is out of range. */
KX_PLOG_API int kx_plog_get_entry(size_t index, int* buffer_id, int* priority, char* tag,
                                  size_t tag_capacity, char* text, size_t text_capacity);
/* Length of the text of entry index, or 0 when out of range. */
KX_PLOG_API size_t kx_plog_entry_text_length(size_t index);
KX_PLOG_API void kx_plog_reset(void);
/* The value both print functions return from now on (default: 1). */
KX_PLOG_API void kx_plog_set_result(int result);
/* A function both print functions call first, before they record anything
 * (null: none, the default); lets a test hold a writer inside a print. */
KX_PLOG_API void kx_plog_set_print_hook(void (*hook)(void* arg), void* arg);

#ifdef __cplusplus
}
#endif

#endif
