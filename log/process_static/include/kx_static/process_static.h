// An object of static storage that a library's calls read, kept for the
// whole life of the process that made it: its exit destroys none of it,
// for a host's threads may still be inside the library's calls, or make
// new ones, while another thread's exit runs (an exit from main or from a
// done callback, a return from main, a service that stops while its
// workers still work, a fatal error's exit beside them). Every library
// keeps such objects here, or makes them constants with no destructor;
// the check in tests/exit_statics fails on any other object a library's
// unit has the exit destroy.
//
// What it holds outside the process or owes a peer (file locks whose
// names go, a driver's session, a core's exit request) it lets go of at
// that exit, in T::EndAtExit where T has one, once, and its threads that
// wait on what it lets go of end there; others go on to the process's
// end. From then on a call that needs what was let go is refused. A
// forked child's exit leaves its copy as it is: the threads are its
// parent's, never there, and what the process holds outside is still its
// parent's. The process is told by Mark, the mark of the process a call
// runs in; without one, T's exit action tells it itself (it runs at every
// process's exit).
//
// Without an exit action the object is trivially destroyed: the exit
// registers nothing for it. A header alone, so that the libraries that
// link none of the others (the model runtime, the tensor library) keep
// their objects the same way.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace kx_static {

template <typename T, auto Mark = nullptr>
class ProcessStatic;

namespace detail {

// T is made in the base's constructor (by ProcessStatic, T's friend), so
// that the exit action of the base's destructor runs only on a T that was
// made: where T's constructor throws, the base was never made and no
// destructor of it runs.
template <typename T, auto Mark, bool kExitAction>
class Kept {
protected:
    template <typename... Args>
    explicit Kept(std::in_place_t, Args&&... args) {
        ProcessStatic<T, Mark>::MakeIn(storage_, std::forward<Args>(args)...);
    }
    T& Object() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& Object() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

template <typename T, auto Mark>
class Kept<T, Mark, true> {
    static constexpr bool kMarked = !std::is_null_pointer_v<decltype(Mark)>;

protected:
    template <typename... Args>
    explicit Kept(std::in_place_t, Args&&... args) {
        if constexpr (kMarked) made_in_ = Mark();
        ProcessStatic<T, Mark>::MakeIn(storage_, std::forward<Args>(args)...);
    }
    ~Kept() {
        if constexpr (kMarked) {
            if (made_in_ != Mark()) return;
        }
        ProcessStatic<T, Mark>::EndAtExitOf(Object());
    }
    T& Object() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& Object() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }

private:
    uint64_t made_in_ = 0;
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace detail

// T's exit action is looked for here, where T may keep it private to its
// friend ProcessStatic.
template <typename T, auto Mark>
class ProcessStatic : public detail::Kept<T, Mark, requires(T& object) { object.EndAtExit(); }> {
    using Base = detail::Kept<T, Mark, requires(T& object) { object.EndAtExit(); }>;

public:
    template <typename... Args>
    explicit ProcessStatic(Args&&... args) : Base(std::in_place, std::forward<Args>(args)...) {}
    ProcessStatic(const ProcessStatic&) = delete;
    ProcessStatic& operator=(const ProcessStatic&) = delete;

    T& Get() { return this->Object(); }
    const T& Get() const { return this->Object(); }

private:
    template <typename, auto, bool>
    friend class detail::Kept;
    template <typename... Args>
    static void MakeIn(void* storage, Args&&... args) {
        ::new (storage) T(std::forward<Args>(args)...);
    }
    static void EndAtExitOf(T& object) { object.EndAtExit(); }
};

}  // namespace kx_static
