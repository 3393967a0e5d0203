// Object handles of the exported interface: the checks every exported
// function makes on its pointers, the lookup of handles in the table of live
// objects, handle kinds, and shares of shared objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "kxrt4/kxrt4_status.h"
#include "live_objects.hpp"
#include "panic.hpp"

namespace kxrt4::handle {

constexpr uint64_t kKindMask = 7;
constexpr uint64_t kBorrowed = KXRT4_HANDLE_KIND_BORROWED;
constexpr uint64_t kOwned = KXRT4_HANDLE_KIND_OWNED;
constexpr uint64_t kWeakSlot = KXRT4_HANDLE_KIND_WEAK_SLOT;
constexpr uint64_t kStrongSlot = KXRT4_HANDLE_KIND_STRONG_SLOT;

// Stops the process when p is not a multiple of alignment.
void check_aligned(const void* p, size_t alignment);

// The alignment check of an out-parameter: its natural alignment (byte-sized
// values have none).
template <typename T>
void check_out(T* p) {
    if constexpr (alignof(T) > 1) check_aligned(p, alignof(T));
}

constexpr Kxrt4ObjectHandle empty() { return Kxrt4ObjectHandle{0, 0}; }
inline bool is_empty(const Kxrt4ObjectHandle& h) { return h.object == 0 && h.owner == 0; }
inline uint64_t kind(const Kxrt4ObjectHandle& h) { return h.owner & kKindMask; }
// The owner word holds the object's generation above the handle kind.
inline uint64_t generation(const Kxrt4ObjectHandle& h) { return h.owner >> 3; }

// ---- objects in the table of live objects ----

// The first base of every object a handle may designate: it enters the
// object in the table of live objects (live_objects.hpp) for its lifetime.
// Objects derive from it first and have no virtual functions, so it lies at
// the address a handle carries. A copy is another object: it enters the
// table on its own, with no handle out. Nothing a handle needs is kept here:
// a handle is looked up in the table, never read from an object that may be
// gone.
class EnteredObject {
public:
    uint64_t handle_generation() const { return generation_; }

protected:
    explicit EnteredObject(ObjectKind kind) : generation_(live_objects::enter(address(), kind)) {}
    ~EnteredObject() { live_objects::leave(generation_); }
    EnteredObject(const EnteredObject&) = delete;
    EnteredObject& operator=(const EnteredObject&) { return *this; }

private:
    uint64_t address() const { return reinterpret_cast<uint64_t>(this); }
    uint64_t generation_;
};

template <ObjectKind K>
class KindHeader : public EnteredObject {
public:
    static constexpr ObjectKind kObjectKind = K;

    KindHeader() : EnteredObject(K) {}
    KindHeader(const KindHeader&) : EnteredObject(K) {}
    KindHeader& operator=(const KindHeader&) { return *this; }
};

template <typename T>
uint64_t address_of(const T* object) {
    const KindHeader<T::kObjectKind>* header = object;
    if (static_cast<const void*>(header) != static_cast<const void*>(object))
        fatal_stop("an object's kind header is not at its address");
    return reinterpret_cast<uint64_t>(object);
}

// What a holder keeps to find an object again later (a builder's logger):
// its address and generation, looked up when it is used.
template <typename T>
struct Ref {
    uint64_t object = 0;
    uint64_t generation = 0;
};
template <typename T>
Ref<T> ref_of(const T& live) {
    return Ref<T>{address_of(&live), live.handle_generation()};
}

// A handle of a kind to the object, noted in the table as handed out. Every
// handle the library gives a caller is made here. The object is one the
// caller holds alive (a child of an object its call holds); one that may be
// gone is kept as a Ref and handed out from it.
template <typename T>
Kxrt4ObjectHandle make(const T* object, uint64_t handle_kind,
                       live_objects::Holding holding = live_objects::Holding::Held) {
    if (!object) return Kxrt4ObjectHandle{0, handle_kind};
    const uint64_t address = address_of(object);
    return Kxrt4ObjectHandle{
        address,
        live_objects::hand_out(address, T::kObjectKind, object->handle_generation(), handle_kind, holding) << 3 |
            handle_kind};
}
// A handle of the object a holder keeps, which may be gone: then nothing of
// it is read, and its handle names generation 0, which no object has, so
// every function refuses it.
template <typename T>
Kxrt4ObjectHandle make(const Ref<T>& r, uint64_t handle_kind) {
    if (r.object == 0) return Kxrt4ObjectHandle{0, handle_kind};
    return Kxrt4ObjectHandle{r.object,
                             live_objects::hand_out(r.object, T::kObjectKind, r.generation, handle_kind,
                                                    live_objects::Holding::MaybeGone)
                                 << 3 |
                                 handle_kind};
}
template <typename T>
Kxrt4ObjectHandle borrowed(const T* object) {
    return make(object, kBorrowed);
}
// The owned handle of an object this call has just made, which no other
// thread knows yet.
template <typename T>
Kxrt4ObjectHandle owned(const T* object) {
    if (!object) return Kxrt4ObjectHandle{0, kOwned};
    return Kxrt4ObjectHandle{address_of(object),
                             live_objects::hand_out_first_owned(object->handle_generation()) << 3 | kOwned};
}
// One more owned handle of a shared object, each of which owns a share.
template <typename T>
Kxrt4ObjectHandle owned_share(const T* object) {
    return make(object, kOwned, live_objects::Holding::Held);
}
// A borrowed handle of a member that its owner frees with itself (a model's
// description, a pipeline's task): a call through it holds the owner too, and
// is refused once the owner's destroy took it out of the table. The owner is
// a live object the caller holds, held by its own pins (not itself lent).
template <typename Owner, typename T>
Kxrt4ObjectHandle lent(const Owner& owner, const T* member) {
    if (!member) return Kxrt4ObjectHandle{0, kBorrowed};
    const uint64_t address = address_of(member);
    return Kxrt4ObjectHandle{address, live_objects::lend(address, T::kObjectKind, member->handle_generation(),
                                                         address_of(&owner), owner.handle_generation())
                                              << 3 |
                                          kBorrowed};
}

// A looked-up object, pinned for the call that holds it: a destroy
// meanwhile takes it out of the table, and it is freed once the hold ends.
// Empty when the lookup found no such live object.
template <typename T>
class Held {
public:
    Held() { pin_.entry = nullptr; }
    __attribute__((always_inline)) explicit Held(const live_objects::Name& name) { live_objects::pin(name, pin_); }
    Held(Held&& other) noexcept : pin_(std::exchange(other.pin_, live_objects::Pin{})) {}
    Held& operator=(Held&&) = delete;
    __attribute__((always_inline)) ~Held() {
        if (pin_.entry) live_objects::unpin(pin_);
    }

    explicit operator bool() const { return pin_.entry != nullptr; }
    T* get() const { return pin_.entry ? reinterpret_cast<T*>(pin_.object) : nullptr; }
    T& operator*() const { return *get(); }
    T* operator->() const { return get(); }

private:
    live_objects::Pin pin_;
};

// The live T the handle designates as the library handed it out (its object,
// generation and handle kind); empty for a null object. The table is looked
// up before anything of the object is read.
template <typename T>
__attribute__((always_inline)) inline Held<T> hold(const Kxrt4ObjectHandle& h) {
    if (h.object == 0) return {};
    return Held<T>(live_objects::Name{h.object, T::kObjectKind, generation(h), kind(h)});
}
// The live T a holder keeps (of that generation).
template <typename T>
__attribute__((always_inline)) inline Held<T> hold(const Ref<T>& r) {
    if (r.object == 0) return {};
    return Held<T>(live_objects::Name{r.object, T::kObjectKind, r.generation, live_objects::kAnyHandleKind});
}
// The live T at an address, of whatever generation (a caller that gives the
// object word alone).
template <typename T>
Held<T> hold_at(uint64_t object) {
    return Held<T>(
        live_objects::Name{object, T::kObjectKind, live_objects::kAnyGeneration, live_objects::kAnyHandleKind});
}

// ---- consuming owned handles ----

template <typename T>
void delete_object(void* object) {
    delete static_cast<T*>(object);
}

// A destroy function's owned handle of a sole-owner T: checked and taken out
// of the table in one step, so that of two threads destroying one handle at
// once only one frees; Free(object) runs now, or when the last call on the
// object ends. Anything else (a borrowed, stale or made-up handle, one
// consumed already) is refused with KXRT4_STATUS_INVALID_ARGUMENT and left as
// it is. The caller has checked the pointer and the null object.
template <typename T, void (*Free)(void*) = &delete_object<T>>
Kxrt4Status destroy_owned(Kxrt4ObjectHandle* h) {
    const Kxrt4ObjectHandle named = *h;
    if (!live_objects::retire_owned({named.object, T::kObjectKind, generation(named), kind(named)}, Free))
        return KXRT4_STATUS_INVALID_ARGUMENT;
    *h = empty();
    return KXRT4_STATUS_OK;
}

// The builder an into function consumes, out of the table once no call of
// another thread runs on it: no lookup finds it, and no other consumer takes
// it. keep() makes it the caller's for good; without it, the builder goes
// back into the table as it was (an into function that gives its builder
// back on failure). Empty when refused (see live_objects::take_owned).
template <typename T>
class Taken {
public:
    Taken(live_objects::Entry* entry, uint64_t object)
        : entry_(entry), object_(entry ? reinterpret_cast<T*>(object) : nullptr) {}
    Taken(Taken&& other) noexcept
        : entry_(std::exchange(other.entry_, nullptr)), object_(std::exchange(other.object_, nullptr)) {}
    Taken& operator=(Taken&&) = delete;
    ~Taken() {
        if (entry_) live_objects::restore_taken(entry_);
    }

    explicit operator bool() const { return object_ != nullptr; }
    T* get() const { return object_; }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }
    std::unique_ptr<T> keep() {
        if (entry_) live_objects::keep_taken(std::exchange(entry_, nullptr));
        return std::unique_ptr<T>(std::exchange(object_, nullptr));
    }

private:
    live_objects::Entry* entry_;
    T* object_;
};

template <typename T>
Taken<T> take_owned(const Kxrt4ObjectHandle& h) {
    return Taken<T>(live_objects::take_owned({h.object, T::kObjectKind, generation(h), kind(h)}), h.object);
}

// The static empty text that getters write as their default (its address a
// constant: defaults made of it need no guard).
extern const char kEmptyText[];
const char* empty_text();

// ---- shared objects ----
//
// A shared object lives in a block: share counters first, the object's data
// at a fixed offset after them, so the counters can be found from the object
// address that a handle carries.

struct alignas(16) ArcHeader {
    std::atomic<uint64_t> strong{1};
    std::atomic<uint64_t> weak{1};  // one weak count held by all strong shares together
    // Run as the last strong share goes: destroys the object (once no call
    // on it runs any more) and gives back the strong shares' weak count.
    void (*drop_value)(ArcHeader*) = nullptr;
    void (*free_block)(ArcHeader*) = nullptr;
};
static_assert(sizeof(ArcHeader) == 32);

template <typename T>
struct ArcBlock {
    ArcHeader header;
    alignas(16) T value;

    template <typename... Args>
    explicit ArcBlock(Args&&... args) : value(std::forward<Args>(args)...) {}
};

inline ArcHeader* header_of(const void* object) {
    return reinterpret_cast<ArcHeader*>(const_cast<char*>(static_cast<const char*>(object)) -
                                        sizeof(ArcHeader));
}
template <typename T>
T* value_of(ArcHeader* header) {
    return &reinterpret_cast<ArcBlock<T>*>(header)->value;
}

void acquire_strong(ArcHeader* header);
void release_strong(ArcHeader* header);
void acquire_weak(ArcHeader* header);
void release_weak(ArcHeader* header);
// A share from a weak reference: null when the object is gone.
ArcHeader* upgrade(ArcHeader* header);

// One strong share of a T, released on destruction.
template <typename T>
class Arc {
public:
    Arc() = default;
    explicit Arc(ArcHeader* adopted) : header_(adopted) {}
    Arc(const Arc& other) : header_(other.header_) {
        if (header_) acquire_strong(header_);
    }
    Arc(Arc&& other) noexcept : header_(std::exchange(other.header_, nullptr)) {}
    Arc& operator=(Arc other) noexcept {
        std::swap(header_, other.header_);
        return *this;
    }
    ~Arc() {
        if (header_) release_strong(header_);
    }

    template <typename... Args>
    static Arc make(Args&&... args) {
        auto* block = new ArcBlock<T>(std::forward<Args>(args)...);
        // An object's kind header makes it a non-standard-layout type, for
        // which GCC still gives the member's offset as the ABI lays it out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
        static_assert(offsetof(ArcBlock<T>, value) == sizeof(ArcHeader),
                      "shared objects keep their data right after the counters");
#pragma GCC diagnostic pop
        block->header.drop_value = [](ArcHeader* h) {
            if constexpr (std::is_base_of_v<EnteredObject, T>) {
                // The object leaves the table first: a call that found it
                // before still reads it whole, and the last such call frees it.
                const T& object = *value_of<T>(h);
                live_objects::retire_shared(object.handle_generation(), &destroy_value, h);
            } else {
                destroy_value(h);
            }
        };
        block->header.free_block = [](ArcHeader* h) {
            ::operator delete(reinterpret_cast<ArcBlock<T>*>(h));
        };
        return Arc(&block->header);
    }

    T* get() const { return header_ ? value_of<T>(header_) : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    ArcHeader* header() const { return header_; }
    // Gives up the share without releasing it.
    ArcHeader* release() { return std::exchange(header_, nullptr); }
    uint64_t strong_count() const { return header_ ? header_->strong.load() : 0; }

private:
    static void destroy_value(void* block) {
        auto* h = static_cast<ArcHeader*>(block);
        value_of<T>(h)->~T();
        release_weak(h);
    }

    ArcHeader* header_ = nullptr;
};

// A weak reference of a T, as a parent's list slot holds it.
template <typename T>
class Weak {
public:
    Weak() = default;
    explicit Weak(const Arc<T>& arc) : header_(arc.header()) {
        if (header_) acquire_weak(header_);
    }
    Weak(const Weak&) = delete;
    Weak& operator=(const Weak&) = delete;
    ~Weak() {
        if (header_) release_weak(header_);
    }
    Arc<T> lock() const { return Arc<T>(header_ ? upgrade(header_) : nullptr); }
    ArcHeader* header() const { return header_; }

private:
    ArcHeader* header_ = nullptr;  // the slot word a kind-5 handle points at
};

// A strong reference held in a parent's slot (kind 7 handles point at it).
template <typename T>
using StrongSlot = Arc<T>;

// Handles of list entries: kind 5 where the parent's slot refers to the
// object, kind 7 where it holds a share of it. The owner word names the
// object's generation, not the slot: the table finds the object, and its
// share counters lie before it.
template <typename T>
Kxrt4ObjectHandle weak_slot_handle(const T* object) {
    return make(object, kWeakSlot);
}
template <typename T>
Kxrt4ObjectHandle strong_slot_handle(const T* object) {
    return make(object, kStrongSlot);
}
template <typename T>
Kxrt4ObjectHandle owned_share_handle(Arc<T> share) {
    T* object = share.get();
    share.release();
    return owned_share(object);
}

// Takes one strong share of the object a handle designates, for a call that
// keeps it: -2 for a null object; -3 for a handle no live object answers (a
// stale or made-up one) and for an object whose last share went meanwhile
// (found a moment before its last holder let go). The one lookup holds the
// block while the count is read; the share then keeps the object. The kinds
// that cannot give a share stop the process with "bad arc or weak ref".
struct ShareResult {
    Kxrt4Status status;
    ArcHeader* share;
};
void check_share_kind(uint64_t handle_kind);
ShareResult share_of_held(const void* object);
template <typename T>
ShareResult take_share(const Kxrt4ObjectHandle& h) {
    if (h.object == 0) return {KXRT4_STATUS_NULL_OBJECT, nullptr};
    const Held<T> held = hold<T>(h);
    if (!held) return {KXRT4_STATUS_INVALID_ARGUMENT, nullptr};
    check_share_kind(kind(h));
    return share_of_held(held.get());
}

// A destroy function's handle of a shared T, given back: an owned handle
// returns its share, once (a copy of it is refused once the share is back,
// also when two threads give it back at once); a list handle owns nothing and
// is only cleared. Anything else (a borrowed, stale or made-up handle,
// another kind's) is refused with KXRT4_STATUS_INVALID_ARGUMENT and left as it
// is. The caller has checked the pointer and the null object.
template <typename T>
Kxrt4Status destroy_shared(Kxrt4ObjectHandle* h) {
    const Kxrt4ObjectHandle named = *h;
    switch (kind(named)) {
        case kOwned:
            if (!live_objects::give_back_owned({named.object, T::kObjectKind, generation(named), kOwned}))
                return KXRT4_STATUS_INVALID_ARGUMENT;
            *h = empty();
            // The handle's share, given back: the object lives until then.
            release_strong(header_of(reinterpret_cast<const void*>(named.object)));
            return KXRT4_STATUS_OK;
        case kWeakSlot:
        case kStrongSlot:
            if (!hold<T>(named)) return KXRT4_STATUS_INVALID_ARGUMENT;
            *h = empty();
            return KXRT4_STATUS_OK;
        default:
            return KXRT4_STATUS_INVALID_ARGUMENT;
    }
}

}  // namespace kxrt4::handle
