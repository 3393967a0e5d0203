/* The runtime's logger: a host creates one, hands it to an instance or
 * pre-initialisation builder, and receives every log line through its callback. */
#ifndef KXRT4_LOGGER_H
#define KXRT4_LOGGER_H

#include "kxrt4/kxrt4_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Kxrt4LogLevel;
#define KXRT4_LOG_LEVEL_TRACE 0u
#define KXRT4_LOG_LEVEL_DEBUG 1u
#define KXRT4_LOG_LEVEL_INFO 2u
#define KXRT4_LOG_LEVEL_WARN 3u
#define KXRT4_LOG_LEVEL_ERROR 4u
#define KXRT4_LOG_LEVEL_OFF 6u

/* Called once per delivered line, on the thread that logged it, one thread at
 * a time. The line is not NUL-terminated; the module name is valid during the
 * call only; the two reserved arguments are 0. The result is not used. */
typedef int64_t (*Kxrt4LogCallback)(const char* line, size_t length, const char* module_name,
                                    Kxrt4LogLevel level, uint64_t sequence, uint64_t reserved0,
                                    uint64_t reserved1, void* user_data);

typedef struct Kxrt4LoggerConfig {
    Kxrt4LogLevel level;
    Kxrt4LogCallback callback; /* may be null */
    void* user_data;
} Kxrt4LoggerConfig;

/* Makes a logger object owned by *out (kind 3). Level 5 or above 6: -3. */
KXRT4_API Kxrt4Status kxrt4LoggerCreate(const Kxrt4LoggerConfig* config, Kxrt4ObjectHandle* out);
/* Frees the logger of *handle and clears the handle; null or empty: nothing. */
KXRT4_API Kxrt4Status kxrt4LoggerDestroy(Kxrt4ObjectHandle* handle);

#ifdef __cplusplus
}
#endif

#endif /* KXRT4_LOGGER_H */
