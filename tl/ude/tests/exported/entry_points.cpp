// Links the shared library only: the entry points a host resolves by name.
#include <gtest/gtest.h>

#include <cstdint>

#include "kxtl/library_manager.h"
#include "ude/value.h"

namespace {

// Checks that the shared library's exported functions resolve and agree with one another:
// UDE_LIBRARY_MAIN returns the same library as getSliverCHandle, and each library handle carries
// its own dispatch key.
TEST(ExportedEntryPoints, HostReachesEveryLibrary) {
  // Both variables start at values other than the expected 1 and 0, so the checks pass only if the
  // call wrote them.
  std::int64_t first = 0;
  std::int64_t second = 5;
  ude::Library *reference = UDE_LIBRARY_MAIN(&first, &second);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(reference, kxtl::getSliverCHandle());
  EXPECT_EQ(reference->key, ude::DispatchKey::REFERENCE);
  EXPECT_EQ(kxtl::getSpuCHandle()->key, ude::DispatchKey::SPU);
  EXPECT_EQ(kxtl::getVpuCHandle()->key, ude::DispatchKey::VPU);
  EXPECT_EQ(kxtl::getDspCHandle()->key, ude::DispatchKey::DSP);
  EXPECT_EQ(kxtl::getExternalHandle()->key, ude::DispatchKey::EXTENSION);
  EXPECT_EQ(kxtl::getQvxHandle()->key, ude::DispatchKey::QVX);
  EXPECT_NE(UDE_ABI_CHECK(), 0);
  EXPECT_EQ(&kxtl::Dispatcher::singleton(), &kxtl::Dispatcher::singleton());
  EXPECT_STREQ(ude::getTypeTagName(ude::TypeTag::Int64Array), "int64_t[]");
}

} // namespace
