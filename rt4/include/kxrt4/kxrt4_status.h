/* Status codes, object handles and the reserved error entry points of the
 * model runtime. Every exported function returns a Kxrt4Status and fills its
 * out-parameters; objects cross the interface as 16-byte handles. */
#ifndef KXRT4_STATUS_H
#define KXRT4_STATUS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXRT4_API __attribute__((visibility("default")))

typedef int32_t Kxrt4Status;

#define KXRT4_STATUS_OK 0
#define KXRT4_STATUS_DYNAMIC_VALUE (-1)
#define KXRT4_STATUS_NULL_OBJECT (-2)
#define KXRT4_STATUS_INVALID_ARGUMENT (-3)
#define KXRT4_STATUS_FAILED_PRECONDITION (-4)
#define KXRT4_STATUS_NOT_FOUND (-5)
#define KXRT4_STATUS_ALREADY_EXISTS (-6)
#define KXRT4_STATUS_UNDEFINED_BEHAVIOR (-7)
#define KXRT4_STATUS_RESOURCE_EXHAUSTED (-8)
#define KXRT4_STATUS_IO_ERROR (-9)
#define KXRT4_STATUS_OS_ERROR (-10)
#define KXRT4_STATUS_BAD_DATA (-11)
#define KXRT4_STATUS_INTERNAL_ERROR (-12)
#define KXRT4_STATUS_PANIC (-13)
#define KXRT4_STATUS_NOT_SUPPORTED (-14)
#define KXRT4_STATUS_NOT_IMPLEMENTED (-15)
#define KXRT4_STATUS_UNKNOWN (-16)

/* Word 0: address of the object's data; word 1: owner word, the handle kind
 * in its low three bits and above them the number the library gave the object
 * when it was made (no two objects of a process share one). Both 0: no object.
 * The owner word holds that number since 4.8.0; up to 4.7.5 it held an
 * address (the object's, or for kinds 5 and 7 that of a slot in the parent).
 * A function looks a handle up among the live objects before it reads any of
 * the object: given a handle of an object of another type than the one it
 * takes, of an object destroyed since (also when a new object lies at its
 * address), one the library did not hand out, or, to a destroy or into
 * function, a handle that does not own its object (a borrowed one), it
 * returns KXRT4_STATUS_INVALID_ARGUMENT and leaves every object as it was. */
typedef struct Kxrt4ObjectHandle {
    uint64_t object;
    uint64_t owner;
} Kxrt4ObjectHandle;

/* Handle kinds (owner word & 7). */
#define KXRT4_HANDLE_KIND_BORROWED 1u
#define KXRT4_HANDLE_KIND_OWNED 3u
#define KXRT4_HANDLE_KIND_WEAK_SLOT 5u
#define KXRT4_HANDLE_KIND_STRONG_SLOT 7u

/* The status's constant name, or "KXRT4_STATUS_NOT_RECOGNIZED"; static text. */
KXRT4_API const char* kxrt4StatusGetCString(Kxrt4Status status);

/* Reserved error-object entry points: each returns KXRT4_STATUS_NOT_IMPLEMENTED. */
KXRT4_API Kxrt4Status kxrt4ErrorGetStatus(void);
KXRT4_API Kxrt4Status kxrt4ErrorGetCString(void);
KXRT4_API Kxrt4Status kxrt4ErrorTakeLast(void);
KXRT4_API Kxrt4Status kxrt4ErrorDestroy(void);

#ifdef __cplusplus
}
#endif

#endif /* KXRT4_STATUS_H */
