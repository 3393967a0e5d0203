#pragma once

#include <atomic>
#include <cstddef>

#include <fmt/core.h>

namespace vantor::vnlog {

// A thread's marks: how deep it is inside the library's calls, and the depth
// at which its innermost call out of the library, into code that may log (a
// plug-in sink's), began. Atomic, for a child of clone(CLONE_VM) shares the
// thread's block with the thread that made it.
struct LibraryCallMarks {
    std::atomic<int> depth{0};
    std::atomic<int> calling_out_at{0};
    // How deep the thread is inside exported calls that take no fork's lock
    // (InsideACall): a handler's record there is taken, and keeps the
    // thread's last error.
    std::atomic<int> other_calls{0};
};

// Marks the calling thread inside a call of the library's that may hold a
// lock a fork's prepare handler takes (locking_calls.def lists the exported
// calls that do), for the scope. A fork on a marked thread, a signal
// handler's, takes none of the fork's locks: the thread would wait for
// itself. A record made on a marked thread is a signal handler's that
// interrupted the call, and is refused and counted: it would wait for a lock
// its own thread may hold, or for one a forking thread holds while that
// thread waits for this one's. Nested scopes count. Code the library calls
// out to (CallingOut) logs as ever, and its forks are marked still.
class InsideTheLibrary {
  public:
    InsideTheLibrary() {
        Marks().depth.fetch_add(1, std::memory_order_relaxed);
        // Before the scope's first lock, as a handler on this thread sees it.
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~InsideTheLibrary() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        Marks().depth.fetch_sub(1, std::memory_order_relaxed);
    }
    InsideTheLibrary(const InsideTheLibrary&) = delete;
    InsideTheLibrary& operator=(const InsideTheLibrary&) = delete;

    static bool ThisThread() { return Marks().depth.load(std::memory_order_relaxed) > 0; }
    // Whether a record made now, with these marks, is refused: the thread is
    // inside one of the library's calls and not in code it called out to.
    static bool RefusesRecords(const LibraryCallMarks& marks) {
        return marks.depth.load(std::memory_order_relaxed) >
               marks.calling_out_at.load(std::memory_order_relaxed);
    }
    static bool RefusesRecords() { return RefusesRecords(Marks()); }

    // The calling thread's marks; reached once a thread by the record's way.
    static LibraryCallMarks& Marks();
};

// Marks the calling thread inside an exported call that takes none of the
// fork's locks, for the scope: the last error the call leaves is its own,
// however a signal handler's record that lands in it ends (see
// ThisThreadKeepsItsLastError).
class InsideACall {
  public:
    InsideACall() {
        InsideTheLibrary::Marks().other_calls.fetch_add(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~InsideACall() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        InsideTheLibrary::Marks().other_calls.fetch_sub(1, std::memory_order_relaxed);
    }
    InsideACall(const InsideACall&) = delete;
    InsideACall& operator=(const InsideACall&) = delete;

    // Whether the thread is inside one of the library's calls, of either
    // kind, or code it called out to: a record made now is nested in it.
    static bool ThisThread() {
        const LibraryCallMarks& marks = InsideTheLibrary::Marks();
        return marks.depth.load(std::memory_order_relaxed) > 0 ||
               marks.other_calls.load(std::memory_order_relaxed) > 0;
    }
};

// For its scope the calling thread runs code the library called out to,
// which may log: its records are taken as any thread's, however deep inside
// the library's calls it is.
class CallingOut {
  public:
    CallingOut()
        : saved_(InsideTheLibrary::Marks().calling_out_at.load(std::memory_order_relaxed)) {
        LibraryCallMarks& marks = InsideTheLibrary::Marks();
        marks.calling_out_at.store(marks.depth.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~CallingOut() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        InsideTheLibrary::Marks().calling_out_at.store(saved_, std::memory_order_relaxed);
    }
    CallingOut(const CallingOut&) = delete;
    CallingOut& operator=(const CallingOut&) = delete;

  private:
    int saved_;
};

// A field of the host's own type in a record, standing in for it among the
// record's fields: its formatter runs the host's with the mark lifted (Lift's
// scope, made from a Lift::State) for that call only.
template <typename Context, typename Lift>
struct HostsField {
    fmt::basic_format_arg<Context> hosts;
    typename Lift::State* state = nullptr;
};

// The stand-in's formatter. The host's formatter parses its own specs: the
// parse context is kept from parse() for format(), which fmt calls next.
template <typename Context>
struct HostsFieldFormatter {
    using ParseContext = typename Context::parse_context_type;
    ParseContext* parse_context = nullptr;

    constexpr auto parse(ParseContext& context) {
        parse_context = &context;
        return context.begin();
    }
    template <typename Lift>
    auto format(const HostsField<Context, Lift>& field, Context& context) const {
        const Lift lift(*field.state);
        fmt::visit_format_arg(FormatsTheHosts{*parse_context, context}, field.hosts);
        return context.out();
    }

  private:
    struct FormatsTheHosts {
        ParseContext& parse;
        Context& context;
        void operator()(typename fmt::basic_format_arg<Context>::handle hosts) {
            hosts.format(parse, context);
        }
        template <typename T>
        void operator()(T) {}
    };
};

// A record's fields with each of the host's own type behind a stand-in, so
// that only the host's formatter runs outside the record's mark: the
// library's and fmt's own steps (the other fields, the buffer's end, a
// refused format's exception) keep it. Made on the stack, no heap.
template <typename Context, typename Lift>
class HostsFieldsApart {
  public:
    static constexpr int kMaxFields = 32;

    HostsFieldsApart(fmt::basic_format_args<Context> args, typename Lift::State& state) {
        for (int i = 0;; ++i) {
            const fmt::basic_format_arg<Context> arg = args.get(i);
            if (!arg) break;
            if (i == kMaxFields) {
                count_ = -1;
                return;
            }
            if (arg.type() == fmt::detail::type::custom_type) {
                fields_[i].hosts = arg;
                fields_[i].state = &state;
                args_[i] = fmt::detail::make_arg<Context>(fields_[i]);
            } else {
                args_[i] = arg;
            }
            count_ = i + 1;
        }
    }
    HostsFieldsApart(const HostsFieldsApart&) = delete;
    HostsFieldsApart& operator=(const HostsFieldsApart&) = delete;

    // False for a record of more fields than are held here: its caller
    // lifts the mark over the whole formatting, as before.
    bool Made() const { return count_ >= 0; }
    // Whether a {}-style format refers to a field by name: the stand-ins
    // keep no names, so such a record's caller lifts the mark over the
    // whole formatting too.
    static bool NamesAField(fmt::string_view format) {
        for (size_t i = 0; i + 1 < format.size(); ++i) {
            if (format[i] != '{') continue;
            const char next = format[i + 1];
            if (next == '{') {
                ++i;
            } else if (next == '_' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) {
                return true;
            }
        }
        return false;
    }
    fmt::basic_format_args<Context> Args() const { return {args_, count_}; }

  private:
    HostsField<Context, Lift> fields_[kMaxFields];
    fmt::basic_format_arg<Context> args_[kMaxFields];
    int count_ = 0;
};

}  // namespace vantor::vnlog

template <typename Lift>
struct fmt::formatter<vantor::vnlog::HostsField<fmt::format_context, Lift>>
    : vantor::vnlog::HostsFieldFormatter<fmt::format_context> {};
