// kxm4 model files, loaded from memory through the exported entry point:
// container parsing, checksums, relocation and conversion; a model that
// loads is destroyed again, so that its blocks go back too.
#include <cstddef>
#include <cstdint>

#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_logger.h"
#include "kxrt4/kxrt4_model.h"

namespace {

// The march of the builder's models ("M3E"): a model loads only on the
// march of the process's instance.
constexpr int32_t kSampleMarch = 'M' | '3' << 8 | 'E' << 16;

// The target's logger, alive until the process ends: the instance keeps it.
Kxrt4ObjectHandle silent_logger{};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Silent: the loader writes several error records for every input it
  // refuses, and writing them took a quarter of a run's time.
  Kxrt4LoggerConfig silent{KXRT4_LOG_LEVEL_OFF, nullptr, nullptr};
  Kxrt4ObjectHandle builder{}, instance{};
  if (kxrt4LoggerCreate(&silent, &silent_logger) != KXRT4_STATUS_OK ||
      kxrt4InstanceBuilderCreate(kSampleMarch, &builder) != KXRT4_STATUS_OK ||
      kxrt4InstanceBuilderRegisterLogger(builder, silent_logger) != KXRT4_STATUS_OK ||
      kxrt4InstanceBuilderInto(&builder, &instance) != KXRT4_STATUS_OK)
    __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Kxrt4ObjectHandle header{};
  if (kxrt4KxmHeaderCreateByAddress({}, data, size, &header) == KXRT4_STATUS_OK) kxrt4KxmHeaderDestroy(&header);
  Kxrt4ObjectHandle model{};
  if (kxrt4KxmCreateByAddress({}, data, size, 0, &model) == KXRT4_STATUS_OK) kxrt4KxmDestroy(&model);
  return 0;
}
