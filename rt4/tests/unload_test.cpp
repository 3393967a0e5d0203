// The library loaded at run time by a program linked to none of it, and
// closed again, 50 times, while 8 threads of its own make, look up and
// destroy objects through it (each holding its own load meanwhile); the
// version getters through loads that are closed and opened again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "compiled_paths.h"
#include "kxrt4/kxrt4_model.h"
#include "kxrt4/kxrt4_version.h"

namespace {

using rt4_test::RunInChild;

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

// ---- the version getters through a load of the shared library ----

struct Getters {
    void* handle = nullptr;
    Kxrt4Status (*toolkit)(Kxrt4Version*) = nullptr;
    Kxrt4Status (*semantic)(Kxrt4Version, Kxrt4SemanticVersion*) = nullptr;
    Kxrt4Status (*cstring)(Kxrt4Version, const char**) = nullptr;
    Kxrt4Status (*hash)(Kxrt4Version, const char**) = nullptr;
    Kxrt4Status (*compare)(Kxrt4Version, Kxrt4Version, int32_t*) = nullptr;

    explicit Getters(int mode) {
        handle = ::dlopen(KXRT4_LIBRARY_FILE, mode);
        if (!handle) return;
        toolkit = reinterpret_cast<decltype(toolkit)>(::dlsym(handle, "kxrt4GetToolkitVersion"));
        semantic = reinterpret_cast<decltype(semantic)>(::dlsym(handle, "kxrt4VersionGetSemantic"));
        cstring = reinterpret_cast<decltype(cstring)>(::dlsym(handle, "kxrt4VersionGetCString"));
        hash = reinterpret_cast<decltype(hash)>(::dlsym(handle, "kxrt4VersionGetCommitHash"));
        compare = reinterpret_cast<decltype(compare)>(::dlsym(handle, "kxrt4VersionCompare"));
    }
    ~Getters() {
        if (handle) ::dlclose(handle);
    }
    bool usable() const { return toolkit && semantic && cstring && hash && compare; }

    // Every getter's answer as text; values copied out while loaded.
    std::string Answers() const {
        std::string out;
        Kxrt4Version v{};
        out += "toolkit=" + std::to_string(toolkit(&v)) + ";";
        const Kxrt4Version none{0, 0};
        const Kxrt4Version made_up{v.object, v.owner ^ (uint64_t{1} << 20)};
        const Kxrt4Version wrong_kind{v.object, (v.owner & ~uint64_t{7}) | 3};  // as if owned
        for (const Kxrt4Version& h : {v, none, made_up, wrong_kind}) {
            Kxrt4SemanticVersion s{9, 9, 9, 9, "x", "y"};
            const int st = semantic(h, &s);
            out += "semantic=" + std::to_string(st) + ":" + std::to_string(s.major) + "." + std::to_string(s.minor) +
                   "." + std::to_string(s.patch) + "." + std::to_string(s.reserved) + "/" +
                   (s.pre_release ? s.pre_release : "(null)") + "/" + (s.extra ? s.extra : "(null)") + ";";
            const char* text = "x";
            out += "cstring=" + std::to_string(cstring(h, &text)) + ":" + (text ? text : "(null)") + ";";
            const char* commit = "x";
            out += "hash=" + std::to_string(hash(h, &commit)) + ":" + (commit ? commit : "(null)") + ";";
            int32_t c = 7;
            out += "compare=" + std::to_string(compare(h, v, &c)) + ":" + std::to_string(c) + ";";
        }
        return out;
    }
};

// The answers of every getter in each of 20 loads (local and global, closed
// between them) equal the first load's, also while another load is open;
// the empty default a refused semantic getter writes is the library's empty
// text in each.
int GettersAcrossLoads() {
    if (::dlopen(KXRT4_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD)) return 2;  // linked to it
    std::string first;
    int differed = 0;
    for (int round = 0; round < 20; ++round) {
        const Getters g(RTLD_NOW | (round % 2 ? RTLD_GLOBAL : RTLD_LOCAL));
        if (!g.usable()) return 3;
        const std::string a = g.Answers();
        if (first.empty()) first = a;
        if (a != first) {
            ++differed;
            std::fprintf(stderr, "load %d: %s\nfirst:  %s\n", round, a.c_str(), first.c_str());
        }
        // The empty texts of the null handle's answers are one text.
        Kxrt4SemanticVersion s{};
        const char* text = nullptr;
        g.semantic(Kxrt4Version{0, 0}, &s);
        g.cstring(Kxrt4Version{0, 0}, &text);
        if (s.pre_release != text || s.extra != text || !text || *text) ++differed;
    }
    if (first.find("semantic=0:4.8.0.0//") == std::string::npos) {
        std::fprintf(stderr, "first: %s\n", first.c_str());
        return 4;
    }
    return differed ? 5 : 0;
}

TEST(Rt4Unload, EveryVersionGetterAnswersAlikeInEachLoadOfTheLibrary) {
    EXPECT_EQ(RunInChild(&GettersAcrossLoads, 60), 0);
}

// The semantic getter on 8 threads at once, each on its own first load's
// first call (the made-once default is first made there), 200 times in
// fresh processes: never a wait or a wrong default.
int FirstCallsOnEightThreads() {
    const Getters g(RTLD_NOW | RTLD_LOCAL);
    if (!g.usable()) return 3;
    std::atomic<int> go{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            go.fetch_add(1);
            while (go.load() < 8) {
            }
            Kxrt4SemanticVersion s{9, 9, 9, 9, "x", "y"};
            if (g.semantic(Kxrt4Version{0, 0}, &s) != KXRT4_STATUS_NULL_OBJECT || s.major != 0 ||
                !s.pre_release || *s.pre_release || !s.extra || *s.extra)
                wrong.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    return wrong.load();
}

TEST(Rt4Unload, TheSemanticGettersFirstCallsOnEightThreads) {
    int bad = 0;
    for (int i = 0; i < 200; ++i)
        if (RunInChild(&FirstCallsOnEightThreads, 20) != 0) ++bad;
    EXPECT_EQ(bad, 0) << "of 200 processes";
}

}  // namespace
