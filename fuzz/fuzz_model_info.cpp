// Model-information buffers: verified from the root; a buffer that passes is
// read whole through the views by its dump.
#include <cstdint>
#include <vector>

#include "kxrt4_fb/kxm_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy gives the buffer the alignment the loader's sections have.
  const std::vector<uint8_t> buffer(data, data + size);
  auto root = kxrt4_fb::kxm_4fb::KxmInfo::VerifyRoot(buffer);
  if (root)
    (void)root->Dump();
  else
    (void)root.error().Text();
  return 0;
}
