// The library loaded at run time by a program linked to none of it, and
// closed again, 50 times, while 8 threads of its own make, look up and
// destroy objects through it (each holding its own load meanwhile).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "compiled_paths.h"
#include "kxrt4/kxrt4_model.h"

namespace {

struct Library {
    void* handle = nullptr;
    const Kxrt4DescriptionIapi* description = nullptr;
    Kxrt4Status (*get_category)(Kxrt4ObjectHandle, int32_t*) = nullptr;

    Library() {
        handle = ::dlopen(KXRT4_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        description = static_cast<const Kxrt4DescriptionIapi*>(::dlsym(handle, "KXRT4_DESCRIPTION_IAPI"));
        get_category = reinterpret_cast<Kxrt4Status (*)(Kxrt4ObjectHandle, int32_t*)>(
            ::dlsym(handle, "kxrt4DescriptionGetCategory"));
    }
    ~Library() {
        if (handle) ::dlclose(handle);
    }
    bool usable() const { return description && get_category; }
};

// Makes, calls and destroys through its own load; the failures.
int Work(int rounds) {
    const Library library;
    if (!library.usable()) return rounds;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        Kxrt4ObjectHandle h{};
        int32_t category = -1;
        if (library.description->create_string("unloaded", &h) != KXRT4_STATUS_OK ||
            library.get_category(h, &category) != KXRT4_STATUS_OK ||
            category != KXRT4_DESCRIPTION_CATEGORY_STRING || library.description->destroy(&h) != KXRT4_STATUS_OK ||
            library.get_category(h, &category) != KXRT4_STATUS_NULL_OBJECT)
            ++failures;
    }
    return failures;
}

TEST(Rt4Unload, LoadedAndClosedFiftyTimesBesideEightCallingThreads) {
    ASSERT_EQ(::dlopen(KXRT4_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the program is linked to the library";
    std::atomic<int> failures{0};
    int stayed_loaded = 0;
    for (int round = 0; round < 50; ++round) {
        {
            const Library mine;
            ASSERT_TRUE(mine.usable()) << ::dlerror();
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t) threads.emplace_back([&] { failures.fetch_add(Work(200)); });
            failures.fetch_add(Work(200));
            for (auto& t : threads) t.join();
        }
        if (void* still = ::dlopen(KXRT4_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD)) {
            ++stayed_loaded;
            ::dlclose(still);
        }
    }
    std::fprintf(stderr, "the library stayed loaded after %d of 50 closes\n", stayed_loaded);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
