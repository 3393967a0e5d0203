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
inline uint64_t owner_address(const Kxrt4ObjectHandle& h) { return h.owner & ~kKindMask; }

inline Kxrt4ObjectHandle make(const void* object, uint64_t owner_address, uint64_t kind) {
    return Kxrt4ObjectHandle{reinterpret_cast<uint64_t>(object), owner_address | kind};
}
inline Kxrt4ObjectHandle borrowed(const void* object) {
    return make(object, reinterpret_cast<uint64_t>(object), kBorrowed);
}
inline Kxrt4ObjectHandle owned(const void* object) {
    return make(object, reinterpret_cast<uint64_t>(object), kOwned);
}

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

constexpr uint64_t kind_word(ObjectKind kind) {
    return 0x4b58525434000000ull | static_cast<uint64_t>(kind);  // "KXRT4", then the kind
}

// The first word of every object a handle designates: its kind, so that an
// exported function refuses a live handle of another kind (a caller's
// mistake) before it reads or writes anything else of the object. Objects
// derive from it first and have no virtual functions, so it lies at the
// address a handle carries.
template <ObjectKind K>
struct KindHeader {
    static constexpr ObjectKind kObjectKind = K;
    uint64_t kind = kind_word(K);
    // A shared object's block outlives its data while weak references
    // remain: a handle of the destroyed object is then refused, not answered
    // (volatile, so the store to a dying object is kept).
    ~KindHeader() { static_cast<volatile uint64_t&>(kind) = 0; }
};

// True when the handle's object is a T; false for a null object. An object
// address that is not 8-aligned is a caller's pointer mistake: it stops the
// process before the kind word is read.
template <typename T>
bool is(const Kxrt4ObjectHandle& h) {
    if (h.object == 0) return false;
    check_aligned(reinterpret_cast<const void*>(h.object), alignof(uint64_t));
    return *reinterpret_cast<const uint64_t*>(h.object) == kind_word(T::kObjectKind);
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

// Handles of list entries: the owner word is the slot's address.
template <typename T>
Kxrt4ObjectHandle weak_slot_handle(const Weak<T>& slot, const T* object) {
    return make(object, reinterpret_cast<uint64_t>(&slot), kWeakSlot);
}
template <typename T>
Kxrt4ObjectHandle strong_slot_handle(const StrongSlot<T>& slot, const T* object) {
    return make(object, reinterpret_cast<uint64_t>(&slot), kStrongSlot);
}
template <typename T>
Kxrt4ObjectHandle owned_share_handle(Arc<T> share) {
    T* object = share.get();
    share.release();
    return owned(object);
}

// Takes one strong share of the object a handle designates: -2 for a null
// object; the kinds that cannot give a share, and a weak slot whose object is
// gone, stop the process with "bad arc or weak ref".
struct ShareResult {
    Kxrt4Status status;
    ArcHeader* share;
};
ShareResult take_share(const Kxrt4ObjectHandle& h);

// How a destroy function releases the object of a handle.
enum class Ownership { SoleOwner, ProcessWide, Shared };

// The destroy-function rules: null pointer 0; misaligned pointer stops; empty
// handle 0; else the handle is cleared and the object released (a sole owner
// through free_sole).
template <typename FreeSole>
Kxrt4Status destroy(Kxrt4ObjectHandle* h, Ownership ownership, FreeSole&& free_sole) {
    if (!h) return KXRT4_STATUS_OK;
    check_aligned(h, 8);
    if (is_empty(*h)) return KXRT4_STATUS_OK;
    const Kxrt4ObjectHandle taken = *h;
    *h = empty();
    switch (ownership) {
        case Ownership::SoleOwner:
            free_sole(taken.object);
            break;
        case Ownership::ProcessWide:
            break;
        case Ownership::Shared:
            switch (kind(taken)) {
                case kOwned:
                    release_strong(header_of(reinterpret_cast<void*>(taken.object)));
                    break;
                case kWeakSlot:
                case kStrongSlot:
                    break;
                default:
                    fatal_stop("bad arc or weak ref");
            }
            break;
    }
    return KXRT4_STATUS_OK;
}

}  // namespace kxrt4::handle
