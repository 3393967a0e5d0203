// Object handles of the exported interface: the checks every exported
// function makes on its pointers, handle kinds, and shares of shared objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "kxrt4/kxrt4_status.h"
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

template <typename T>
T* object_of(const Kxrt4ObjectHandle& h) {
    return reinterpret_cast<T*>(h.object);
}

// ---- object kinds ----
//
// The kinds of object that a handle designates, one row each.
#define KXRT4_OBJECT_KINDS(X)                                                                   \
    X(Version) X(Logger) X(InstanceBuilder) X(Instance) X(PreInitBuilder) X(PreInit)           \
    X(KxmHeader) X(Kxm) X(Graph) X(GraphGroup) X(Description) X(Memspace) X(LogicalDevice)     \
    X(Buffer) X(DynamicInfo) X(Node) X(Type) X(Variable) X(ValueBuilder) X(Value)              \
    X(CommandBuilder) X(Command) X(PipelineBuilder) X(Pipeline) X(NmuTask) X(DspTask)

enum class ObjectKind : uint64_t {
#define KXRT4_OBJECT_KIND_ROW(name) name,
    KXRT4_OBJECT_KINDS(KXRT4_OBJECT_KIND_ROW)
#undef KXRT4_OBJECT_KIND_ROW
};

// ---- the table of live objects ----
//
// Every object a handle may designate enters one process-wide table when it
// is made and leaves it when it is destroyed, with its kind and a generation
// that no other object of the process ever has. A handle carries the
// generation in its owner word, above the handle kind, and an exported
// function looks the handle up before it reads anything of the object: the
// handle of a destroyed object (also when a new one now lies at its address),
// one a caller made up, or a random one names no live entry and is refused,
// without a byte of its memory read.
namespace live_objects {
// Enters the object at that address; its generation. (An address, not a
// pointer: the object is not made yet.)
uint64_t enter(uint64_t object, ObjectKind kind);
void leave(uint64_t object);
// Whether the table holds an object of that kind and generation there.
bool holds(uint64_t object, ObjectKind kind, uint64_t generation);
// The same for an object of any kind.
bool holds_any(uint64_t object, uint64_t generation);
// Live objects in the table (for tests: each object leaves it).
uint64_t count();
}  // namespace live_objects

// The first member of every object a handle designates: its entry in the
// table of live objects, which handles of it name by its generation, and the
// handle kinds it was handed out under. Objects derive from it first and have
// no virtual functions, so it lies at the address a handle carries. A copy
// is another object: it enters the table on its own, with no handle out.
template <ObjectKind K>
class KindHeader {
public:
    static constexpr ObjectKind kObjectKind = K;

    KindHeader() : generation_(live_objects::enter(reinterpret_cast<uint64_t>(this), K)) {}
    KindHeader(const KindHeader&) : KindHeader() {}
    KindHeader& operator=(const KindHeader&) { return *this; }
    ~KindHeader() { live_objects::leave(reinterpret_cast<uint64_t>(this)); }

    uint64_t handle_generation() const { return generation_; }
    // Notes a handle of that kind handed out (an owned one is counted).
    void hand_out(uint64_t handle_kind) const {
        handed_.fetch_or(uint8_t{1} << handle_kind, std::memory_order_relaxed);
        if (handle_kind == kOwned) owned_out_.fetch_add(1, std::memory_order_relaxed);
    }
    // Whether a handle of that kind was handed out; an owned one must still
    // be out (not yet consumed by a destroy or into function).
    bool handed_out(uint64_t handle_kind) const {
        if (handle_kind == kOwned) return owned_out_.load(std::memory_order_acquire) > 0;
        return (handed_.load(std::memory_order_relaxed) >> handle_kind) & 1;
    }
    // Takes back one owned handle, as a destroy or into function consumes it;
    // false when none is out (one consumed already, through a copy).
    bool take_back_owned() const {
        uint32_t out = owned_out_.load(std::memory_order_relaxed);
        while (out != 0)
            if (owned_out_.compare_exchange_weak(out, out - 1, std::memory_order_acq_rel)) return true;
        return false;
    }

private:
    uint64_t generation_;
    mutable std::atomic<uint8_t> handed_{0};
    mutable std::atomic<uint32_t> owned_out_{0};
};

// A handle of a kind to the object, noted as handed out. Every handle the
// library gives a caller is made here.
template <typename T>
Kxrt4ObjectHandle make(const T* object, uint64_t handle_kind) {
    if (!object) return Kxrt4ObjectHandle{0, handle_kind};
    const KindHeader<T::kObjectKind>& header = *object;
    if (static_cast<const void*>(&header) != static_cast<const void*>(object))
        fatal_stop("an object's kind header is not at its address");
    header.hand_out(handle_kind);
    return Kxrt4ObjectHandle{reinterpret_cast<uint64_t>(object), header.handle_generation() << 3 | handle_kind};
}
template <typename T>
Kxrt4ObjectHandle borrowed(const T* object) {
    return make(object, kBorrowed);
}
template <typename T>
Kxrt4ObjectHandle owned(const T* object) {
    return make(object, kOwned);
}

// True when the handle designates a live T as a handle the library handed
// out (its object, generation and handle kind); false for a null object. The
// table is looked up before anything of the object is read.
template <typename T>
bool is(const Kxrt4ObjectHandle& h) {
    if (h.object == 0) return false;
    if (!live_objects::holds(h.object, T::kObjectKind, generation(h))) return false;
    const KindHeader<T::kObjectKind>& header = *reinterpret_cast<const T*>(h.object);
    return header.handed_out(kind(h));
}

// True when the handle is a live owned handle of a T, which a destroy or an
// into function consumes; a borrowed or list handle of the same object is not.
template <typename T>
bool is_owned(const Kxrt4ObjectHandle& h) {
    return kind(h) == kOwned && is<T>(h);
}

// The static empty text that getters write as their default.
const char* empty_text();

// ---- shared objects ----
//
// A shared object lives in a block: share counters first, the object's data
// at a fixed offset after them, so the counters can be found from the object
// address that a handle carries.

struct alignas(16) ArcHeader {
    std::atomic<uint64_t> strong{1};
    std::atomic<uint64_t> weak{1};  // one weak count held by all strong shares together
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
        block->header.drop_value = [](ArcHeader* h) { value_of<T>(h)->~T(); };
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
    return owned(object);
}

// Takes one strong share of the object a handle designates: -2 for a null
// object; the kinds that cannot give a share, and an object that is gone,
// stop the process with "bad arc or weak ref" (an exported function looks
// its handles up first and refuses those).
struct ShareResult {
    Kxrt4Status status;
    ArcHeader* share;
};
ShareResult take_share(const Kxrt4ObjectHandle& h);

// A destroy function's handle of a shared T, given back: an owned handle
// returns its share, once (a copy of it is refused once the share is back);
// a list handle owns nothing and is only cleared. Anything else (a borrowed,
// stale or made-up handle, another kind's) is refused with
// KXRT4_STATUS_INVALID_ARGUMENT and left as it is. The caller has checked the
// pointer and the null object.
template <typename T>
Kxrt4Status destroy_shared(Kxrt4ObjectHandle* h) {
    if (!is<T>(*h)) return KXRT4_STATUS_INVALID_ARGUMENT;
    switch (kind(*h)) {
        case kOwned: {
            const T* object = object_of<T>(*h);
            const KindHeader<T::kObjectKind>& header = *object;
            if (!header.take_back_owned()) return KXRT4_STATUS_INVALID_ARGUMENT;
            *h = empty();
            release_strong(header_of(object));
            return KXRT4_STATUS_OK;
        }
        case kWeakSlot:
        case kStrongSlot:
            *h = empty();
            return KXRT4_STATUS_OK;
        default:
            return KXRT4_STATUS_INVALID_ARGUMENT;
    }
}

}  // namespace kxrt4::handle
