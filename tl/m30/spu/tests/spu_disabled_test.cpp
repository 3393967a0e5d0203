// With KXTL_DISABLE_SPU_KERNEL set (by this program's test environment), the
// SPU library is handed out registered and empty; the VPU library is not
// affected.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kxtl/library_manager.h"

namespace {

TEST(SpuDisabled, LibraryStaysEmpty) {
  ASSERT_NE(std::getenv("KXTL_DISABLE_SPU_KERNEL"), nullptr);
  ude::Library *spu = kxtl::getSpuCHandle();
  EXPECT_TRUE(spu->registered.load());
  EXPECT_TRUE(spu->kernels.empty());
  unsetenv("KXTL_DISABLE_SPU_KERNEL");
  EXPECT_TRUE(kxtl::getSpuCHandle()->kernels.empty());
  EXPECT_EQ(kxtl::getVpuCHandle()->kernels.size(), 2u);
}

} // namespace
