// What the layouts' tests of each library share (qvx/utils/host_layouts.def):
// a row's class as this build has it, read from the headers as a host's
// compiler reads them. A member is read through its pointer to member, and
// a virtual function's slot through its pointer to member function, both
// taken in an explicit instantiation, which may name a member whatever its
// access (the Itanium C++ ABI's encodings of both).
#pragma once

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>

#include "test_util.h"

namespace kx_layout {

enum class Kind { kHostDerives, kHostMakes, kLibraryHandsOut, kLibraryMakes };

// Where a host's first member lands when it derives from Base.
template <typename Base>
struct DerivedPast : Base {
    char past;
};
template <typename T>
constexpr size_t LandsAt() {
    if constexpr (!std::is_final_v<T>) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
        return offsetof(DerivedPast<T>, past);
#pragma GCC diagnostic pop
    } else {
        return sizeof(T);
    }
}
// Whether a host can make one, or a class of its own derived from it.
template <typename T>
struct Probe : T {};
template <typename T>
constexpr bool HostCanMake() {
    if constexpr (std::is_final_v<T>) {
        return std::is_default_constructible_v<T>;
    } else {
        return std::is_default_constructible_v<Probe<T>>;
    }
}

// A data member's offset: its pointer to member holds it.
template <typename Pointer>
size_t OffsetOf(Pointer member) {
    static_assert(sizeof(member) == sizeof(ptrdiff_t));
    ptrdiff_t offset;
    std::memcpy(&offset, &member, sizeof offset);
    return static_cast<size_t>(offset);
}

// A virtual function's slot in the primary table: its pointer to member
// function holds 1 + the slot's byte offset; -1 for a function not virtual.
template <typename Pointer>
int64_t SlotOf(Pointer function) {
    struct Raw {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof(function) == sizeof(raw));
    std::memcpy(&raw, &function, sizeof raw);
    if ((raw.pointer & 1) == 0) return -1;
    return static_cast<int64_t>((raw.pointer - 1) / sizeof(void*));
}

// The slots of T's primary table: where a virtual function that a class
// derived from it adds lands. -1 for a class no host derives from.
template <typename T>
struct SlotProbe : T {
    virtual void ProbeSlot() {}
};
template <typename T>
int64_t SlotsOf() {
    if constexpr (std::is_final_v<T> || !std::is_polymorphic_v<T>) {
        return -1;
    } else {
        return SlotOf(&SlotProbe<T>::ProbeSlot);
    }
}

// A pointer to member as its row reads it: a data member's offset, or a
// member function's virtual slot.
template <typename Pointer>
int64_t Read(Pointer pointer) {
    if constexpr (std::is_member_function_pointer_v<Pointer>) {
        return SlotOf(pointer);
    } else {
        return static_cast<int64_t>(OffsetOf(pointer));
    }
}

// Reads the pointer to member it was instantiated with into the tag's
// value as the program starts.
template <typename Tag, auto Pointer>
struct Taken {
    static inline const bool taken = (Tag::value = Read(Pointer), true);
};

// The overload of type F among a class's member functions of one name.
template <typename F, typename C>
constexpr F C::*Pick(F C::*function) {
    return function;
}

struct Row {
    Kind kind;
    const char* name;  // as the headers define it
    const char* type;
    size_t size;        // the table's
    size_t built;       // this build's
    size_t past;        // the table's: where a member of a class derived from it lands
    size_t built_past;  // this build's
    bool host_can_make;
};

struct Member {
    const char* type;
    const char* member;
    int64_t offset;
    const int64_t* built;  // read as the program starts
};

struct Slots {
    const char* type;
    int64_t slots;
    int64_t built;  // -1: a final class, whose count no class derived from it shows
};

struct Virtual {
    const char* type;
    const char* function;
    int64_t slot;
    const int64_t* built;  // read as the program starts
};

// Each row, member and virtual function of the table as built; fix says
// what a failure asks for.
inline void ExpectAsBuilt(std::span<const Row> rows, std::span<const Member> members, std::span<const Slots> slots,
                          std::span<const Virtual> virtuals, const std::string& fix) {
    for (const Row& row : rows) {
        EXPECT_EQ(row.built, row.size) << row.type << " is " << row.built << " bytes, its row " << row.size << fix;
        EXPECT_EQ(row.built_past, row.past)
            << "a member of a class derived from " << row.type << " lands at " << row.built_past << ", its row "
            << row.past << fix;
    }
    for (const Member& m : members) {
        EXPECT_EQ(*m.built, m.offset) << m.type << "::" << m.member << " is at " << *m.built << ", its row says "
                                     << m.offset << fix;
    }
    for (const Slots& s : slots) {
        if (s.built < 0) continue;
        EXPECT_EQ(s.built, s.slots) << "the primary virtual table of " << s.type << " has " << s.built
                                    << " slots, its row " << s.slots << fix;
    }
    for (const Virtual& v : virtuals) {
        EXPECT_EQ(*v.built, v.slot) << v.type << "::" << v.function << " is in virtual slot " << *v.built
                                   << ", its row says " << v.slot << fix;
    }
}

// The classes and class templates the headers under root define at
// namespace scope: a line that begins a class, its head read to its body.
inline std::set<std::string> ClassesOfTheHeaders(const std::string& root) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("class ", 0) != 0 && line.rfind("struct ", 0) != 0) continue;
            std::string head = line;
            while (head.find_first_of(";{") == std::string::npos && std::getline(in, line)) head += " " + line;
            if (head.find('{') == std::string::npos || head.find(';') < head.find('{')) continue;
            std::istringstream words(head.substr(0, head.find_first_of(":{")));
            std::string word, name;
            words >> word;
            while (words >> word) {
                if (word.find("EXPORT") == std::string::npos && word.find("_API") == std::string::npos &&
                    word != "final") {
                    name = word;
                }
            }
            if (!name.empty()) names.insert(name);
        }
    }
    return names;
}

// Every class the headers under each root define has a row or a
// no-layout line among named, and every one of named is such a class.
inline void ExpectEveryClassRowed(std::span<const char* const> roots, const std::set<std::string>& named,
                                  size_t at_least) {
    std::set<std::string> defined;
    for (const char* root : roots) {
        const std::set<std::string> here = ClassesOfTheHeaders(root);
        defined.insert(here.begin(), here.end());
    }
    EXPECT_GT(defined.size(), at_least) << "the headers' classes were not read";
    for (const std::string& name : defined) {
        EXPECT_TRUE(named.count(name) != 0)
            << name << " is defined in the installed headers and has no row of qvx/utils/host_layouts.def: a "
            << "host can make it or derive from it";
    }
    for (const std::string& name : named) {
        EXPECT_TRUE(defined.count(name) != 0) << "the row of " << name << " names no class of the headers";
    }
}

inline std::string Demangled(const std::string& symbol) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                 std::free);
    return status == 0 && text ? text.get() : symbol;
}

// A host built against headers of another layout ("other": another tag,
// "untagged": none) is refused by the dynamic loader, its line naming a
// name of the runtime in the host's layout, which this library has not.
inline void ExpectRefusedByTheLoader(const std::string& program, const std::string& layout,
                                     const std::string& row) {
    ASSERT_TRUE(std::filesystem::exists(program)) << "no program built for the row " << row;
    const auto result = qvx_test::RunProcess(program, {}, {});
    EXPECT_NE(result.exit_code, 0) << program << " ran:\n" << result.output;
    const std::string refused = ": symbol lookup error: ";
    const std::string undefined = "undefined symbol: ";
    const size_t at = result.output.find(undefined);
    ASSERT_NE(result.output.find(refused), std::string::npos) << result.output;
    ASSERT_NE(at, std::string::npos) << result.output;
    const size_t start = at + undefined.size();
    const std::string symbol = result.output.substr(start, result.output.find_first_of(" \n", start) - start);
    const std::string name = Demangled(symbol);
    if (layout == "other") {
        EXPECT_NE(name.find("vantor::qvx::layout_999::"), std::string::npos) << name;
    } else {
        EXPECT_NE(name.find("vantor::qvx::"), std::string::npos) << name;
        EXPECT_EQ(name.find("layout_"), std::string::npos) << name;
    }
    std::printf("%s, %s: %s", layout.c_str(), row.c_str(),
                result.output.substr(result.output.rfind('\n', at) + 1).c_str());
}

}  // namespace kx_layout

#define KX_LAYOUT_JOIN_(a, b) a##b
#define KX_LAYOUT_JOIN(a, b) KX_LAYOUT_JOIN_(a, b)
// The tag of the row on this line of the table, and the explicit
// instantiation that reads its member into it: at global scope, once.
#define KX_LAYOUT_TAKE(...)                                      \
    struct KX_LAYOUT_JOIN(LayoutRowOnLine, __LINE__) {           \
        static inline int64_t value = -2;                        \
    };                                                           \
    template struct kx_layout::Taken<KX_LAYOUT_JOIN(LayoutRowOnLine, __LINE__), __VA_ARGS__>;
// Where the tag of the row on this line holds what was read.
#define KX_LAYOUT_TAKEN() (&KX_LAYOUT_JOIN(LayoutRowOnLine, __LINE__)::value)
// The pointer to the member function of a virtual row, of the overload its
// signature (when the row gives one) names.
#define KX_LAYOUT_FUNCTION(type, function, ...) \
    __VA_OPT__(kx_layout::Pick<__VA_ARGS__>)(&type::function)
