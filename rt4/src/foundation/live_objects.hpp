// The process-wide table of live objects that handles are looked up in.
//
// Every object a handle may designate enters the table when it is made and
// leaves it when it is destroyed, with its kind and a generation that no
// other object of the process ever has. A handle carries the generation in
// its owner word, above the handle kind, and an exported function finds the
// handle in the table before it reads anything of the object: the handle of
// a destroyed object (also when a new one now lies at its address), one a
// caller made up, or a random one names no live entry and is refused,
// without a byte of its memory read.
//
// What a handle needs lives in the table's entry, not in the object: the
// generation, the handle kinds handed out for the object, the owned handles
// not yet consumed, and the calls that run on the object. A lookup pins its
// entry for the call; an object destroyed meanwhile leaves the table at once
// (no lookup finds it any more) and is freed when the last call on it ends.
// Consuming an owned handle (a destroy, an into function) checks it and
// takes the object out of the table in one step, so of two threads that
// consume one handle at once only one succeeds.
#pragma once

#include <cstdint>

namespace kxrt4::handle {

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

namespace live_objects {

// The table's record of one object (opaque outside the table).
struct Entry;

// What a lookup asks for: a live object of a kind at an address, of one
// generation (or of any: kAnyGeneration), handed out under one handle kind
// (or under any: kAnyHandleKind).
constexpr uint64_t kAnyGeneration = ~uint64_t{0};  // no handle names it: generations have 61 bits
constexpr uint64_t kAnyHandleKind = 8;              // no handle kind is 8
struct Name {
    uint64_t object;
    ObjectKind kind;
    uint64_t generation;
    uint64_t handle_kind;
};

// Enters the object at that address; its generation. (An address, not a
// pointer: the object is not made yet.)
uint64_t enter(uint64_t object, ObjectKind kind);
// The object of that generation leaves, as it is destroyed (nothing when it
// left already: a destroy takes it out before freeing it).
void leave(uint64_t object, uint64_t generation);

// Pins the named live object for a call: it is not freed until unpin. An
// empty pin when the table holds no such object. A pin writes only to the
// calling thread's own slots, so calls on many threads through one handle
// do not wait for one another. A lent member (see lend) is freed with its
// owner, so its pin holds the owner too, and is empty once the owner left.
struct Pin {
    Entry* entry = nullptr;
    uint32_t slot = 0;
    Entry* owner = nullptr;
    uint32_t owner_slot = 0;
};
Pin pin(const Name& name);
void unpin(const Pin& pin);

// Notes a handle of that kind handed out for the live object of that kind at
// the address (an owned one counts as not yet consumed); its generation, or
// 0 when no such object lives, so that the handle names none.
uint64_t hand_out(uint64_t object, ObjectKind kind, uint64_t handle_kind);

// Notes a borrowed handle handed out for a member that the owner (a live
// object of that generation, which no other owner holds) frees with itself:
// a pin on the member from now on also pins the owner. Its generation as
// hand_out, or 0 also when the owner is itself a lent member.
uint64_t lend(uint64_t member, ObjectKind kind, uint64_t owner, uint64_t owner_generation);

// Consumes a live owned handle of a sole-owner object: the object leaves the
// table and free(object) runs now, or when the last call on it ends. False
// (and nothing done) for any other handle, or when it was consumed already.
bool retire_owned(const Name& name, void (*free)(void*));

// Consumes a live owned handle of a shared object: one owned handle fewer
// is out; the caller then gives its share back. False as above.
bool give_back_owned(const Name& name);

// The last share of a shared object is gone: it leaves the table, and
// free(argument) runs now, or when the last call on it ends.
void retire_shared(uint64_t object, uint64_t generation, void (*free)(void*), void* argument);

// Takes the object of a live owned handle out of the table for an into
// function, once the calls on it from other threads have ended. Null (and
// nothing done) for any other handle, when it was consumed already, when a
// call on this thread runs on it, or when the calls do not end within the
// bound (the refusal is logged).
Entry* take_owned(const Name& name);
// The taken object stays out: the caller owns it now.
void keep_taken(Entry* taken);
// The taken object goes back into the table, its handles valid as before.
void restore_taken(Entry* taken);

// For tests: the live objects in the table, and whether a handle of that
// kind was handed out for the live object at the address (an owned one must
// still be out).
uint64_t count();
bool handed_out(uint64_t object, uint64_t handle_kind);
// For tests: every shard's mutex held, as a fork holds them, until
// unlock_shards (on the same thread).
void lock_shards();
void unlock_shards();

}  // namespace live_objects
}  // namespace kxrt4::handle
