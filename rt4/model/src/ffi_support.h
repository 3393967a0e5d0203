// The common check order of the exported getters: null out-parameter,
// alignment, default, null object, the object's kind, then the getter's own
// checks.
#pragma once

#include <cstddef>
#include <optional>

#include "model_support.h"
#include "panic.hpp"
#include "shared_object.h"

namespace kxrt4_model {

// The one static empty text of the runtime, written as the default of text getters.
inline const char* const kEmptyText = kxrt4::handle::empty_text();

// Runs an exported function's body: no exception leaves the interface (a
// panic or an allocation failure becomes KXRT4_STATUS_PANIC).
template <class Body>
Kxrt4Status Guarded(Body&& body) noexcept {
    return kxrt4::guard(std::forward<Body>(body));
}

template <class Object, class Out, class Fn>
Kxrt4Status Getter(Kxrt4ObjectHandle handle, Out* out, Out default_value, Fn&& fn,
                   size_t alignment = alignof(Out)) {
    if (out == nullptr) return kInvalidArgument;
    CheckAligned(out, alignment);
    *out = default_value;
    if (handle.object == 0) return kNullObject;
    const fh::Held<Object> object = fh::hold<Object>(handle);
    if (!object) return kInvalidArgument;
    return Guarded([&]() -> Kxrt4Status { return fn(*object, *out); });
}

// An indexed getter over a list of Arc slots, handing out kind-5 handles.
template <class Object, class List>
Kxrt4Status SlotAt(Kxrt4ObjectHandle handle, uint64_t index, Kxrt4ObjectHandle* out, List Object::*list) {
    return Getter<Object>(handle, out, EmptyHandle(), [&](const Object& o, Kxrt4ObjectHandle& result) {
        const auto& items = o.*list;
        if (index >= items.size()) return kInvalidArgument;
        result = SlotHandle(items[index]);
        return kOk;
    });
}

// An indexed getter over a list of objects the parent owns, handing out
// borrowed handles.
template <class Object, class List>
Kxrt4Status BorrowedAt(Kxrt4ObjectHandle handle, uint64_t index, Kxrt4ObjectHandle* out, List Object::*list) {
    return Getter<Object>(handle, out, EmptyHandle(), [&](const Object& o, Kxrt4ObjectHandle& result) {
        const auto& items = o.*list;
        if (index >= items.size()) return kInvalidArgument;
        result = BorrowedHandle(&*items[index]);
        return kOk;
    });
}

// A getter whose answer follows from the object alone: nothing to refuse
// once the common checks pass.
template <class Object, class Out, class Fn>
Kxrt4Status Answer(Kxrt4ObjectHandle handle, Out* out, Out default_value, Fn&& fn) {
    return Getter<Object>(handle, out, default_value, [&](const Object& o, Out& result) {
        result = fn(o);
        return kOk;
    });
}

// A lent handle to an optional member; kNotFound while it is absent.
template <class Object, class Field>
Kxrt4Status OptionalBorrowed(Kxrt4ObjectHandle handle, Kxrt4ObjectHandle* out, std::optional<Field> Object::*field) {
    return Getter<Object>(handle, out, EmptyHandle(), [&](const Object& o, Kxrt4ObjectHandle& result) {
        const auto& member = o.*field;
        if (!member) return kNotFound;
        result = LentHandle(o, &*member);
        return kOk;
    });
}

// Deletes the object an owned handle holds and empties the handle; a null or
// empty handle is nothing to do. Only the owned handle the object was made
// for frees it, once: a borrowed or list handle of it (a model's own
// description, a value's sub-value), or one destroyed already, is refused and
// left as it is. Free frees the object (its delete by default).
template <class Object, void (*Free)(void*) = &fh::delete_object<Object>>
Kxrt4Status DestroyOwned(Kxrt4ObjectHandle* handle) {
    if (handle == nullptr) return kOk;
    CheckAligned(handle, 8);
    if (handle->object == 0) return kOk;
    return fh::destroy_owned<Object, Free>(handle);
}

template <class Object, class List>
Kxrt4Status CountOf(Kxrt4ObjectHandle handle, uint64_t* out, List Object::*list) {
    return Getter<Object>(handle, out, uint64_t{0}, [&](const Object& o, uint64_t& result) {
        result = (o.*list).size();
        return kOk;
    });
}

}  // namespace kxrt4_model
