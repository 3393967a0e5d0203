#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "child_process.h"
#include "foundation/handle.hpp"
#include "kxrt4/kxrt4_logger.h"
#include "kxrt4/kxrt4_version.h"

namespace {

using namespace kxrt4::handle;

// An object a handle may designate (of the node kind, for these tests).
struct Tracked : KindHeader<ObjectKind::Node> {
    explicit Tracked(int* alive) : alive(alive) { ++*alive; }
    Tracked(const Tracked& other) : KindHeader(other), alive(other.alive) { ++*alive; }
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

        const Kxrt4ObjectHandle kinds[] = {owned_share_handle(object), weak_slot_handle(object.get()),
                                           strong_slot_handle(object.get())};
        for (const auto& h : kinds) {
            ShareResult share = take_share<Tracked>(h);
            ASSERT_EQ(share.status, KXRT4_STATUS_OK);
            EXPECT_EQ(value_of<Tracked>(share.share), object.get());
            EXPECT_EQ(object.strong_count(), 4u);
            release_strong(share.share);
            EXPECT_EQ(object.strong_count(), 3u);
        }
        EXPECT_EQ(take_share<Tracked>(empty()).status, KXRT4_STATUS_NULL_OBJECT);
        Kxrt4ObjectHandle owned = kinds[0];
        EXPECT_EQ(destroy_shared<Tracked>(&owned), KXRT4_STATUS_OK);
    }
    EXPECT_EQ(alive, 0);
}

TEST(Rt4HandleDeathTest, BorrowedAndUnknownKindsCannotGiveAShare) {
    int alive = 0;
    Arc<Tracked> object = Arc<Tracked>::make(&alive);
    const Kxrt4ObjectHandle borrowed_handle = borrowed(object.get());
    EXPECT_DEATH(take_share<Tracked>(borrowed_handle), "bad arc or weak ref");
    // A kind never handed out is a made-up handle: refused before its kind counts.
    EXPECT_EQ(take_share<Tracked>(Kxrt4ObjectHandle{borrowed_handle.object, borrowed_handle.owner + 1}).status,
              KXRT4_STATUS_INVALID_ARGUMENT);
}

// A list handle outliving its object is stale: refused, never a stop.
TEST(Rt4Handle, WeakSlotOfAGoneObjectIsRefused) {
    int alive = 0;
    std::unique_ptr<Parent> parent;
    Kxrt4ObjectHandle slot{};
    {
        Arc<Tracked> object = Arc<Tracked>::make(&alive);
        parent.reset(new Parent{Weak<Tracked>(object), {}});
        slot = weak_slot_handle(object.get());
    }
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(parent->weak.lock().get());
    const ShareResult share = take_share<Tracked>(slot);
    EXPECT_EQ(share.status, KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(share.share, nullptr);
}

// A destroy function's handle of a shared object: the owned handle gives its
// share back once (a copy of it, used again, is refused); a list handle is
// only cleared; a borrowed one is refused and left as it is.
TEST(Rt4Handle, DestroySharedRules) {
    int alive = 0;
    Arc<Tracked> object = Arc<Tracked>::make(&alive);
    Parent parent{Weak<Tracked>(object), object};
    Kxrt4ObjectHandle slots[] = {weak_slot_handle(object.get()), strong_slot_handle(object.get())};
    for (auto& slot : slots) {
        EXPECT_EQ(destroy_shared<Tracked>(&slot), KXRT4_STATUS_OK);
        EXPECT_TRUE(is_empty(slot));
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(object.strong_count(), 2u);
    }
    Kxrt4ObjectHandle share = owned_share_handle(object);
    const Kxrt4ObjectHandle copy = share;
    EXPECT_EQ(object.strong_count(), 3u);
    EXPECT_EQ(destroy_shared<Tracked>(&share), KXRT4_STATUS_OK);
    EXPECT_TRUE(is_empty(share));
    EXPECT_EQ(object.strong_count(), 2u);
    Kxrt4ObjectHandle again = copy;
    EXPECT_EQ(destroy_shared<Tracked>(&again), KXRT4_STATUS_INVALID_ARGUMENT) << "its share is back already";
    EXPECT_EQ(again.object, copy.object);
    EXPECT_EQ(object.strong_count(), 2u);

    Kxrt4ObjectHandle lent = borrowed(object.get());
    const Kxrt4ObjectHandle before = lent;
    EXPECT_EQ(destroy_shared<Tracked>(&lent), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(lent.object, before.object);
    EXPECT_EQ(lent.owner, before.owner);
    EXPECT_EQ(object.strong_count(), 2u);
}

// The table of live objects: an object is in it from its construction to
// its destruction, a copy is another object, and a handle names its object
// by the generation, so a handle outlives its object as a refusal: also when
// a new object lies at the very address, and whatever the bytes there.
TEST(Rt4Handle, HandlesNameTheLiveObjectTheyWereMadeFor) {
    int alive = 0;
    const uint64_t before = live_objects::count();
    alignas(Tracked) unsigned char storage[sizeof(Tracked)];
    auto* first = new (storage) Tracked(&alive);
    EXPECT_EQ(live_objects::count(), before + 1);
    const Kxrt4ObjectHandle old_handle = borrowed(first);
    EXPECT_TRUE(hold<Tracked>(old_handle));
    EXPECT_EQ(kind(old_handle), kBorrowed);
    EXPECT_FALSE(hold<Tracked>(Kxrt4ObjectHandle{old_handle.object, (old_handle.owner & ~kKindMask) | kOwned}));
    EXPECT_FALSE(hold<Tracked>(Kxrt4ObjectHandle{old_handle.object, old_handle.owner + 2}))
        << "a handle kind the object was not handed out under";
    {
        Tracked copy(*first);
        EXPECT_EQ(live_objects::count(), before + 2);
        EXPECT_NE(copy.handle_generation(), first->handle_generation());
        EXPECT_FALSE(hold<Tracked>(Kxrt4ObjectHandle{reinterpret_cast<uint64_t>(&copy), old_handle.owner}));
    }
    // The object's bytes elsewhere are no object.
    alignas(Tracked) unsigned char forged[sizeof(Tracked)];
    std::memcpy(forged, storage, sizeof forged);
    EXPECT_FALSE(hold<Tracked>(Kxrt4ObjectHandle{reinterpret_cast<uint64_t>(forged), old_handle.owner}));

    first->~Tracked();
    EXPECT_EQ(live_objects::count(), before);
    EXPECT_FALSE(hold<Tracked>(old_handle));
    auto* second = new (storage) Tracked(&alive);
    const Kxrt4ObjectHandle new_handle = owned(second);
    EXPECT_EQ(new_handle.object, old_handle.object);
    EXPECT_FALSE(hold<Tracked>(old_handle)) << "the handle of the object that lay here before";
    EXPECT_TRUE(hold<Tracked>(new_handle));
    EXPECT_EQ(kind(new_handle), kOwned);
    second->~Tracked();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(live_objects::count(), before);
}

// Objects made, looked up and destroyed on several threads at once, beside
// lookups of one object all of them share: each handle is found while its
// object lives and refused once it is gone, and the table ends as it began.
TEST(Rt4Handle, TheTableOfLiveObjectsServesManyThreads) {
    int shared_alive = 0;
    const uint64_t before = live_objects::count();
    Arc<Tracked> shared = Arc<Tracked>::make(&shared_alive);
    const Kxrt4ObjectHandle shared_handle = weak_slot_handle(shared.get());
    constexpr int kThreads = 8;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            int alive = 0;
            for (int i = 0; i < 2000; ++i) {
                auto* object = new Tracked(&alive);
                const Kxrt4ObjectHandle h = owned(object);
                if (!hold<Tracked>(h) || !hold<Tracked>(shared_handle)) ++faults;
                delete object;
                if (hold<Tracked>(h)) ++faults;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(faults.load(), 0);
    shared = Arc<Tracked>();
    EXPECT_FALSE(hold<Tracked>(shared_handle));
    EXPECT_EQ(live_objects::count(), before);
}

// The table takes no lock: while another thread is inside a destroy (its
// object's free blocks), calls through other handles and other objects'
// making and destroying go on.
std::atomic<int> g_free_entered{0};
std::atomic<bool> g_free_may_end{false};
void blocking_free(void* object) {
    g_free_entered.store(1);
    while (!g_free_may_end.load()) std::this_thread::yield();
    delete static_cast<Tracked*>(object);
}

TEST(Rt4Handle, CallsGoOnWhileAnotherThreadIsInsideADestroy) {
    int alive = 0;
    auto* object = new Tracked(&alive);
    const Kxrt4ObjectHandle h = owned(object);
    Kxrt4ObjectHandle blocked = owned(new Tracked(&alive));
    std::thread destroyer([&] { destroy_owned<Tracked, &blocking_free>(&blocked); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_free_entered.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(g_free_entered.load(), 1);
    std::atomic<int> found{-1};
    std::thread caller([&] {
        bool ok = static_cast<bool>(hold<Tracked>(h));
        for (int i = 0; i < 1000 && ok; ++i) {
            auto* other = new Tracked(&alive);
            Kxrt4ObjectHandle o = owned(other);
            ok = hold<Tracked>(o) && destroy_owned<Tracked>(&o) == KXRT4_STATUS_OK;
        }
        found = ok ? 1 : 0;
    });
    while (found.load() < 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    const int seen = found.load();
    g_free_may_end.store(true);
    caller.join();
    destroyer.join();
    EXPECT_EQ(seen, 1) << "the calls waited for the destroy (-1) or did not find their objects (0)";
    delete object;
    EXPECT_EQ(alive, 0);
}

// A destroy while a call holds the object (here this thread's own): the
// handle is refused from then on, and the object is freed as the hold ends,
// not under it.
TEST(Rt4Handle, ADestroyBesideAHoldFreesTheObjectAsTheHoldEnds) {
    int alive = 0;
    const Kxrt4ObjectHandle h = owned(new Tracked(&alive));
    {
        const Held<Tracked> held = hold<Tracked>(h);
        ASSERT_TRUE(held);
        Kxrt4ObjectHandle first = h;
        EXPECT_EQ(destroy_owned<Tracked>(&first), KXRT4_STATUS_OK);
        EXPECT_TRUE(is_empty(first));
        EXPECT_EQ(alive, 1) << "freed under a running call";
        EXPECT_FALSE(hold<Tracked>(h)) << "a destroyed handle is found";
        Kxrt4ObjectHandle again = h;
        EXPECT_EQ(destroy_owned<Tracked>(&again), KXRT4_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(again.object, h.object);
    }
    EXPECT_EQ(alive, 0);
}

// An owner that frees its member with itself, as a model its description.
struct Lender : KindHeader<ObjectKind::Kxm> {
    explicit Lender(int* alive) : member(alive) {}
    Tracked member;
};

// A hold on a lent member holds its owner: the owner's destroy under it (here
// from this thread's own call, which must not wait) frees both as the hold
// ends; from the destroy on, the lent handle is refused.
TEST(Rt4Handle, AHoldOnALentMemberHoldsItsOwner) {
    int alive = 0;
    auto* owner = new Lender(&alive);
    Kxrt4ObjectHandle owner_handle = owned(owner);
    const Kxrt4ObjectHandle h = lent(*owner, &owner->member);
    ASSERT_EQ(kind(h), kBorrowed);
    ASSERT_NE(generation(h), 0u);
    {
        const Held<Tracked> held = hold<Tracked>(h);
        ASSERT_TRUE(held);
        EXPECT_EQ(destroy_owned<Lender>(&owner_handle), KXRT4_STATUS_OK);
        EXPECT_EQ(alive, 1) << "the owner freed its member under a running call";
        EXPECT_FALSE(hold<Tracked>(h)) << "a member of a destroyed owner is found";
        EXPECT_FALSE(hold<Tracked>(Ref<Tracked>{h.object, generation(h)}));
    }
    EXPECT_EQ(alive, 0);
}

// The same for a shared object whose last share goes while a call holds it.
TEST(Rt4Handle, TheLastShareGoneBesideAHoldFreesTheObjectAsTheHoldEnds) {
    int alive = 0;
    Arc<Tracked> object = Arc<Tracked>::make(&alive);
    const Kxrt4ObjectHandle h = weak_slot_handle(object.get());
    {
        const Held<Tracked> held = hold<Tracked>(h);
        ASSERT_TRUE(held);
        object = Arc<Tracked>();
        EXPECT_EQ(alive, 1) << "freed under a running call";
        EXPECT_FALSE(hold<Tracked>(h));
    }
    EXPECT_EQ(alive, 0);
}

// An into function's take waits for the calls that other threads hold on
// the builder (new ones are refused meanwhile) and never frees under them;
// one of its own thread's it refuses, the builder left as it was.
TEST(Rt4Handle, ATakeWaitsForOtherThreadsHoldsAndRefusesItsOwn) {
    int alive = 0;
    const Kxrt4ObjectHandle h = owned(new Tracked(&alive));
    {
        const Held<Tracked> mine = hold<Tracked>(h);
        EXPECT_FALSE(take_owned<Tracked>(h));
        EXPECT_TRUE(hold<Tracked>(h)) << "a refused take left the builder out";
    }
    std::atomic<bool> holding{false}, release{false}, hold_ended{false};
    std::thread caller([&] {
        const Held<Tracked> held = hold<Tracked>(h);
        holding = true;
        while (!release) std::this_thread::yield();
        hold_ended = true;  // before the hold ends, as the scope closes
    });
    while (!holding) std::this_thread::yield();
    std::thread taker([&] {
        Taken<Tracked> taken = take_owned<Tracked>(h);
        ASSERT_TRUE(taken);
        EXPECT_TRUE(hold_ended) << "taken while another thread's call held it";
        taken.keep();
    });
    // Once the taker has it out of the table, no new call finds it.
    while (hold<Tracked>(h)) std::this_thread::yield();
    release = true;
    caller.join();
    taker.join();
    EXPECT_EQ(alive, 0);
}

// A child forked while another thread holds an object: that thread's call
// never ends in the child, so the child's table drops its hold, and a take
// there does not wait for it.
TEST(Rt4Handle, AForkedChildDropsTheHoldsOfTheOtherThreads) {
    int alive = 0;
    const Kxrt4ObjectHandle h = owned(new Tracked(&alive));
    std::atomic<bool> holding{false}, release{false};
    std::thread caller([&] {
        const Held<Tracked> held = hold<Tracked>(h);
        holding = true;
        while (!release) std::this_thread::yield();
    });
    while (!holding) std::this_thread::yield();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        Taken<Tracked> taken = take_owned<Tracked>(h);
        if (!taken) ::_exit(1);
        taken.keep();
        ::_exit(alive == 0 ? 0 : 2);
    }
    EXPECT_GT(pid, 0) << "fork failed: " << std::strerror(errno);
    kx_test::ChildProcess child(pid);
    // Past the take's own bound, so that a take that waits it out is told as such.
    const std::optional<int> status = child.Wait(kx_test::kChildBound);
    if (pid > 0 && !status) {
        ADD_FAILURE() << "the child that takes the held object did not end within " << kx_test::kChildBound.count()
                      << " ms (killed)";
    } else if (status) {
        EXPECT_EQ(kx_test::ExitCode(status), 0) << kx_test::StatusText(*status) << " (1: the take waited out its bound)";
    }
    release = true;
    caller.join();
    Kxrt4ObjectHandle copy = h;
    EXPECT_EQ(destroy_owned<Tracked>(&copy), KXRT4_STATUS_OK);
    EXPECT_EQ(alive, 0);
}

TEST(Rt4HandleDeathTest, MisalignedPointersStopTheProcess) {
    alignas(16) unsigned char storage[64] = {};
    auto* handle_at_4 = reinterpret_cast<Kxrt4ObjectHandle*>(storage + 4);
    EXPECT_DEATH(kxrt4GetToolkitVersion(handle_at_4),
                 "KXRT4: Caller BUG: misaligned pointer: address must be a multiple of 8 but is "
                 "0x[0-9a-f]+");
    EXPECT_DEATH(kxrt4LoggerDestroy(handle_at_4), "must be a multiple of 8");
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
