/* The process's runtime instance and pre-initialisation.
 *
 * NMU march codes are three ASCII characters packed little-endian (first
 * character in bits 0-7): "M3B" tarsk-b, "M3-" tarsk-b-lite, "M3+" tarsk-b-plus,
 * "M3E" tarsk-e, "M3M" tarsk-m, "M3P" tarsk-p, "M3H" tarsk-h, "M3A" tarsk-a3,
 * "MA2" tarsk-a2p; 0 means no march. A process runs one march only. */
#ifndef KXRT4_INSTANCE_H
#define KXRT4_INSTANCE_H

#include "kxrt4/kxrt4_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's kernel registration function: takes the address of one kernel record. */
typedef void (*Kxrt4JitKernelRegisterFn)(const void* kernel_record);

KXRT4_API Kxrt4Status kxrt4InstanceBuilderCreate(int32_t march_code, Kxrt4ObjectHandle* out);
/* `logger` points to a logger handle (its first word, the logger object, is
 * taken); `reserved` is not read. */
KXRT4_API Kxrt4Status kxrt4InstanceBuilderCreate2(const char* march_name,
                                                  const Kxrt4ObjectHandle* logger,
                                                  uint64_t reserved, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4InstanceBuilderRegisterLogger(Kxrt4ObjectHandle builder,
                                                         Kxrt4ObjectHandle logger);
KXRT4_API Kxrt4Status kxrt4InstanceBuilderRegisterJitKernel(Kxrt4ObjectHandle builder,
                                                            Kxrt4JitKernelRegisterFn register_fn);
/* Consumes the builder; -14 when the process already runs another march. */
KXRT4_API Kxrt4Status kxrt4InstanceBuilderInto(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out);
/* Clears the handle; the instance lives for the whole process. */
KXRT4_API Kxrt4Status kxrt4InstanceDestroy(Kxrt4ObjectHandle* instance);

KXRT4_API Kxrt4Status kxrt4PreInitBuilderCreate(Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4PreInitBuilderRegisterLogger(Kxrt4ObjectHandle builder,
                                                        Kxrt4ObjectHandle logger);
KXRT4_API Kxrt4Status kxrt4PreInitBuilderInto(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4PreInitDestroy(Kxrt4ObjectHandle* pre_init);

#ifdef __cplusplus
}
#endif

#endif /* KXRT4_INSTANCE_H */
