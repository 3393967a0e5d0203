// Task-blob buffers: the first byte picks the schema (the header, or the
// basic or detail information of an NMU or a DSP task), the rest is the
// buffer, verified from its root and, when it passes, read whole by its dump.
#include <cstdint>
#include <span>
#include <vector>

#include "kxrt4_fb/task_schema.h"

namespace {

template <class T>
void Read(std::span<const uint8_t> buffer) {
  auto root = T::VerifyRoot(buffer);
  if (root)
    (void)root->Dump();
  else
    (void)root.error().Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> buffer(data + 1, data + size);
  switch (data[0] % 5) {
    case 0: Read<kxfw_fb::TaskHeader>(buffer); break;
    case 1: Read<kxfw_fb::nmu::TaskBasicInfo>(buffer); break;
    case 2: Read<kxfw_fb::nmu::TaskDetailInfo>(buffer); break;
    case 3: Read<kxfw_fb::dsp::TaskBasicInfo>(buffer); break;
    default: Read<kxfw_fb::dsp::TaskDetailInfo>(buffer); break;
  }
  return 0;
}
