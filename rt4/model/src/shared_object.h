// The object model's view of the runtime's shared objects and handles: the
// foundation's Arc and Weak (share counters before the object's data), with
// the few helpers the getters need to hand out borrowed, owned and slot
// handles and to take shares from them.
#pragma once

#include <cstdint>
#include <utility>

#include "handle.hpp"
#include "kxrt4/kxrt4_model.h"
#include "model_support.h"

namespace kxrt4_model {

namespace fh = kxrt4::handle;

template <class T>
class Weak;

// One share of a shared object. Its one word is the foundation's share header
// pointer, so a list of Arcs is a list of slots that kind-5 handles point at.
template <class T>
class Arc {
public:
    Arc() = default;
    Arc(std::nullptr_t) {}
    Arc(const Arc&) = default;
    Arc(Arc&&) noexcept = default;
    Arc& operator=(const Arc&) = default;
    Arc& operator=(Arc&&) noexcept = default;

    template <class... Args>
    static Arc Make(Args&&... args) {
        Arc a;
        a.inner_ = fh::Arc<T>::make(std::forward<Args>(args)...);
        return a;
    }
    // Takes over a share that is already counted (as a kind-3 handle holds).
    static Arc Adopt(T* object) {
        Arc a;
        if (object) a.inner_ = fh::Arc<T>(fh::header_of(object));
        return a;
    }
    // One more share of an object that some other holder keeps alive.
    static Arc Share(T* object) {
        if (object) fh::acquire_strong(fh::header_of(object));
        return Adopt(object);
    }
    static Arc FromHeader(fh::ArcHeader* adopted) {
        Arc a;
        a.inner_ = fh::Arc<T>(adopted);
        return a;
    }
    T* Release() {
        T* object = inner_.get();
        inner_.release();
        return object;
    }
    void Reset() { inner_ = fh::Arc<T>(); }

    T* get() const { return inner_.get(); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    friend bool operator==(const Arc& a, const Arc& b) { return a.get() == b.get(); }
    const fh::Arc<T>& inner() const { return inner_; }

private:
    fh::Arc<T> inner_;
};

// A weak reference (a node's parent graph, a buffer's memspace); copyable.
template <class T>
class Weak {
public:
    Weak() = default;
    explicit Weak(const Arc<T>& strong) : header_(strong.inner().header()) {
        if (header_) fh::acquire_weak(header_);
    }
    Weak(const Weak& other) : header_(other.header_) {
        if (header_) fh::acquire_weak(header_);
    }
    Weak& operator=(Weak other) noexcept {
        std::swap(header_, other.header_);
        return *this;
    }
    ~Weak() {
        if (header_) fh::release_weak(header_);
    }
    Arc<T> Upgrade() const { return Arc<T>::FromHeader(header_ ? fh::upgrade(header_) : nullptr); }
    // The object the reference designates, whether or not it still lives.
    const T* address() const { return header_ ? fh::value_of<T>(header_) : nullptr; }

private:
    fh::ArcHeader* header_ = nullptr;  // the slot word a kind-5 handle points at
};

static_assert(sizeof(Arc<int>) == sizeof(void*) && sizeof(Weak<int>) == sizeof(void*));

// A cell written once after construction (a node's parent graph, a
// memspace's logical devices).
template <class T>
class SetOnceCell {
public:
    bool Set(T value) {
        int expected = kEmpty;
        if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) return false;
        value_ = std::move(value);
        state_.store(kSet, std::memory_order_release);
        return true;
    }
    const T* Get() const { return state_.load(std::memory_order_acquire) == kSet ? &value_ : nullptr; }

private:
    static constexpr int kEmpty = 0, kWriting = 1, kSet = 2;
    std::atomic<int> state_{kEmpty};
    T value_{};
};

// ---- handles ----

constexpr uint64_t kKindBorrowed = fh::kBorrowed;
constexpr uint64_t kKindOwned = fh::kOwned;
constexpr uint64_t kKindWeakSlot = fh::kWeakSlot;
constexpr uint64_t kKindStrongSlot = fh::kStrongSlot;

inline Kxrt4ObjectHandle EmptyHandle() { return fh::empty(); }
template <class T>
Kxrt4ObjectHandle BorrowedHandle(const T* object) {
    return fh::borrowed(object);
}
template <class T>
Kxrt4ObjectHandle OwnedHandle(const T* object) {
    return fh::owned(object);
}
// A borrowed handle of a member the owner frees with itself.
template <class Owner, class T>
Kxrt4ObjectHandle LentHandle(const Owner& owner, const T* member) {
    return fh::lent(owner, member);
}
// A handle to the object a parent's slot (an Arc or a Weak) refers to.
template <class T>
Kxrt4ObjectHandle SlotHandle(const T* object) {
    return fh::weak_slot_handle(object);
}
template <class T>
Kxrt4ObjectHandle SlotHandle(const Arc<T>& slot) {
    return SlotHandle(slot.get());
}
// A weak reference's object may be gone: its handle then names generation 0,
// which no object has, so every function refuses it.
template <class T>
Kxrt4ObjectHandle SlotHandle(const Weak<T>& slot) {
    const Arc<T> alive = slot.Upgrade();
    if (!alive) return Kxrt4ObjectHandle{reinterpret_cast<uint64_t>(slot.address()), kKindWeakSlot};
    return SlotHandle(alive.get());
}
template <class T>
Kxrt4ObjectHandle ShareIntoHandle(Arc<T> share) {
    return fh::owned_share(share.Release());
}

template <class T>
const T* ObjectOf(Kxrt4ObjectHandle h) {
    return reinterpret_cast<const T*>(h.object);
}

// A share of the object a handle designates, for an operation that keeps it:
// empty for a null object, for a stale or made-up handle and for an object
// whose last share went meanwhile (one lookup, take_share's); a kind that
// cannot give one stops the process.
template <class T>
Arc<T> ShareFromHandle(Kxrt4ObjectHandle h) {
    fh::ShareResult r = fh::take_share<T>(h);
    if (r.status != KXRT4_STATUS_OK) return {};
    return Arc<T>::FromHeader(r.share);
}

}  // namespace kxrt4_model
