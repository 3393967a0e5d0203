// Run with KXTL_MULTI_LIB_NAME=default, KXTL_DISABLE_QVX_KERNEL present but
// empty and KXTL_DISABLE_REFERENCE_KERNEL set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kxtl/library_manager.h"
#include "log_capture.h"

namespace {

TEST(UserChoice, DefaultNamedByTheUserIsSelected) {
  // The variables come from whoever starts the test, so it stops at once if they are missing.
  ASSERT_STREQ(std::getenv("KXTL_MULTI_LIB_NAME"), "default");
  host::LogCapture log;
  EXPECT_EQ(kxtl::getDspCHandle()->key, ude::DispatchKey::DSP);
  EXPECT_TRUE(log.has(kxtl::LogLevel::debug, "Selected library \"default\" in the LibraryManager with the name of \"dsp\""));
}

TEST(UserChoice, DisabledLibrariesAreHandedOutEmpty) {
  ASSERT_NE(std::getenv("KXTL_DISABLE_QVX_KERNEL"), nullptr);
  // An empty value must disable the library just as a set one does.
  ASSERT_STREQ(std::getenv("KXTL_DISABLE_QVX_KERNEL"), "");
  ude::Library *qvx = kxtl::getQvxHandle();
  EXPECT_TRUE(qvx->registered.load());
  EXPECT_TRUE(qvx->kernels.empty());
  // Clearing the variable later changes nothing.
  unsetenv("KXTL_DISABLE_QVX_KERNEL");
  // The first hand-out settled the matter, so the list stays empty.
  EXPECT_TRUE(kxtl::getQvxHandle()->kernels.empty());

  std::int64_t first = 0;
  std::int64_t second = 1;
  ude::Library *reference = UDE_LIBRARY_MAIN(&first, &second);
  // Both ways to the reference library must agree, and disabling it empties the list without
  // making the handle null: its key can still be read.
  EXPECT_EQ(reference, kxtl::getSliverCHandle());
  EXPECT_EQ(reference->key, ude::DispatchKey::REFERENCE);
  EXPECT_TRUE(reference->kernels.empty());
}

} // namespace
