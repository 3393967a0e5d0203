#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/handle.hpp"
#include "kxrt4/kxrt4_version.h"

namespace {

using namespace kxrt4::handle;

struct Tracked {
    explicit Tracked(int* alive) : alive(alive) { ++*alive; }
    ~Tracked() { --*alive; }
    int* alive;
};

// A parent that holds a weak and a strong reference in its list slots.
struct Parent {
    Weak<Tracked> weak;
    StrongSlot<Tracked> strong;
};

TEST(Rt4Handle, ShareThroughEachKind) {
    int alive = 0;
    {
        Arc<Tracked> object = Arc<Tracked>::make(&alive);
        Parent parent{Weak<Tracked>(object), object};
        EXPECT_EQ(object.strong_count(), 2u);

        const Kxrt4ObjectHandle kinds[] = {owned(object.get()),
                                           weak_slot_handle(parent.weak, object.get()),
                                           strong_slot_handle(parent.strong, object.get())};
        for (const auto& h : kinds) {
            ShareResult share = take_share(h);
            ASSERT_EQ(share.status, KXRT4_STATUS_OK);
            EXPECT_EQ(value_of<Tracked>(share.share), object.get());
            EXPECT_EQ(object.strong_count(), 3u);
            release_strong(share.share);
            EXPECT_EQ(object.strong_count(), 2u);
        }
        EXPECT_EQ(take_share(empty()).status, KXRT4_STATUS_NULL_OBJECT);
    }
    EXPECT_EQ(alive, 0);
}

TEST(Rt4HandleDeathTest, BorrowedAndUnknownKindsCannotGiveAShare) {
    int alive = 0;
    Arc<Tracked> object = Arc<Tracked>::make(&alive);
    EXPECT_DEATH(take_share(borrowed(object.get())), "bad arc or weak ref");
    EXPECT_DEATH(take_share(make(object.get(), reinterpret_cast<uint64_t>(object.get()), 2)),
                 "bad arc or weak ref");
}

TEST(Rt4HandleDeathTest, WeakSlotOfAGoneObjectStops) {
    int alive = 0;
    Tracked* raw = nullptr;
    std::unique_ptr<Parent> parent;
    {
        Arc<Tracked> object = Arc<Tracked>::make(&alive);
        parent.reset(new Parent{Weak<Tracked>(object), {}});
        raw = object.get();
    }
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(parent->weak.lock().get());
    EXPECT_DEATH(take_share(weak_slot_handle(parent->weak, raw)), "bad arc or weak ref");
}

TEST(Rt4Handle, DestroyRules) {
    int alive = 0;
    int freed = 0;
    auto free_sole = [&freed](uint64_t) { ++freed; };
    EXPECT_EQ(destroy(nullptr, Ownership::SoleOwner, free_sole), KXRT4_STATUS_OK);
    Kxrt4ObjectHandle h = empty();
    EXPECT_EQ(destroy(&h, Ownership::SoleOwner, free_sole), KXRT4_STATUS_OK);
    EXPECT_EQ(freed, 0);

    Arc<Tracked> object = Arc<Tracked>::make(&alive);
    Parent parent{Weak<Tracked>(object), object};
    Kxrt4ObjectHandle slots[] = {weak_slot_handle(parent.weak, object.get()),
                                 strong_slot_handle(parent.strong, object.get())};
    for (auto& slot : slots) {
        EXPECT_EQ(destroy(&slot, Ownership::Shared, free_sole), KXRT4_STATUS_OK);
        EXPECT_TRUE(is_empty(slot));
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(object.strong_count(), 2u);
    }
    Kxrt4ObjectHandle share = owned_share_handle(object);
    EXPECT_EQ(object.strong_count(), 3u);
    EXPECT_EQ(destroy(&share, Ownership::Shared, free_sole), KXRT4_STATUS_OK);
    EXPECT_TRUE(is_empty(share));
    EXPECT_EQ(object.strong_count(), 2u);

    Kxrt4ObjectHandle sole = owned(&alive);
    EXPECT_EQ(destroy(&sole, Ownership::SoleOwner, free_sole), KXRT4_STATUS_OK);
    EXPECT_EQ(freed, 1);
    Kxrt4ObjectHandle process_wide = borrowed(&alive);
    EXPECT_EQ(destroy(&process_wide, Ownership::ProcessWide, free_sole), KXRT4_STATUS_OK);
    EXPECT_TRUE(is_empty(process_wide));
    EXPECT_EQ(freed, 1);
}

TEST(Rt4HandleDeathTest, DestroyOfABorrowedSharedHandleStops) {
    int alive = 0;
    Arc<Tracked> object = Arc<Tracked>::make(&alive);
    Kxrt4ObjectHandle h = borrowed(object.get());
    EXPECT_DEATH(destroy(&h, Ownership::Shared, [](uint64_t) {}), "bad arc or weak ref");
}

TEST(Rt4HandleDeathTest, MisalignedPointersStopTheProcess) {
    alignas(16) unsigned char storage[64] = {};
    auto* handle_at_4 = reinterpret_cast<Kxrt4ObjectHandle*>(storage + 4);
    EXPECT_DEATH(kxrt4GetToolkitVersion(handle_at_4),
                 "KXRT4: Caller BUG: misaligned pointer: address must be a multiple of 8 but is "
                 "0x[0-9a-f]+");
    EXPECT_DEATH(destroy(handle_at_4, Ownership::SoleOwner, [](uint64_t) {}),
                 "must be a multiple of 8");
    Kxrt4Version version{};
    ASSERT_EQ(kxrt4GetToolkitVersion(&version), KXRT4_STATUS_OK);
    auto* int_at_4 = reinterpret_cast<int32_t*>(storage + 4);
    EXPECT_EQ(kxrt4VersionCompare(version, version, int_at_4), KXRT4_STATUS_OK);
    EXPECT_DEATH(kxrt4VersionCompare(version, version, reinterpret_cast<int32_t*>(storage + 2)),
                 "must be a multiple of 4 but is 0x[0-9a-f]*2\n");
}

TEST(Rt4Handle, NullOutParameterBeatsNullObject) {
    EXPECT_EQ(kxrt4VersionGetCString(empty(), nullptr), KXRT4_STATUS_INVALID_ARGUMENT);
    const char* text = reinterpret_cast<const char*>(1);
    EXPECT_EQ(kxrt4VersionGetCString(empty(), &text), KXRT4_STATUS_NULL_OBJECT);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
}

}  // namespace
