// The shared library as a host links it: only the exported interface.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <string>

#include "compiled_paths.h"
#include "kxrt4/kxrt4.h"

extern "C" int rt4_c_host_status_is_named(void);

namespace {

TEST(Rt4Export, CHostCompilesAndCalls) { EXPECT_EQ(rt4_c_host_status_is_named(), 1); }

TEST(Rt4Export, InterfaceWorksThroughTheSharedLibrary) {
    EXPECT_STREQ(kxrt4StatusGetCString(KXRT4_STATUS_NOT_FOUND), "KXRT4_STATUS_NOT_FOUND");
    Kxrt4Version version{};
    ASSERT_EQ(kxrt4GetToolkitVersion(&version), KXRT4_STATUS_OK);
    const char* text = nullptr;
    ASSERT_EQ(kxrt4VersionGetCString(version, &text), KXRT4_STATUS_OK);
    EXPECT_STREQ(text, "4.8.0");
    EXPECT_NE(KXRT4_MEM_IAPI.alloc_with_label, nullptr);
    EXPECT_NE(KXRT4_MEM_IAPI.cache_clean, nullptr);
    EXPECT_NE(KXRT4_MEM_IAPI.free, nullptr);
}

TEST(Rt4Export, InternalNamesAreHidden) {
    void* self = ::dlopen(KXRT4_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    EXPECT_NE(::dlsym(self, "kxrt4InstanceBuilderInto"), nullptr);
    EXPECT_EQ(::dlsym(self, "_ZN5kxrt46crc32cEPKvm"), nullptr);
    EXPECT_EQ(::dlsym(self, "_Z28kxrt4_kx_nmu_core_phy_idxj"), nullptr);
    ::dlclose(self);
}

TEST(Rt4Export, TagLinesAreInTheLibraryFile) {
    std::ifstream in(KXRT4_LIBRARY_FILE, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.find(std::string("\0\nKXRT4_VERSION = \"4.8.0\"\n\0", 27)), std::string::npos);
    EXPECT_NE(bytes.find(std::string(KXRT4_GIT_HASH_WITH_TAG.data, KXRT4_GIT_HASH_WITH_TAG.length)),
              std::string::npos);
    EXPECT_NE(bytes.find(std::string(KXRT4_SOURCE_DATE_EPOCH_WITH_TAG.data,
                                     KXRT4_SOURCE_DATE_EPOCH_WITH_TAG.length)),
              std::string::npos);
}

}  // namespace
