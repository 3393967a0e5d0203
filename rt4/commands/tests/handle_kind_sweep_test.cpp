// The export sweep over the runtime's handles. Its table of calls is held
// against the interface itself: every handle argument of every function the
// installed headers declare (their function tables too), found by reading
// the headers, and every function the library file exports is declared
// there. Each call is given a live handle of each other kind, a stale handle
// (of a destroyed object, and of an earlier object at a live one's address),
// a made-up one over a copy of an object's bytes, a borrowed handle where an
// owned one is consumed, and random words; a function that reads the object
// refuses each with KXRT4_STATUS_INVALID_ARGUMENT without touching anything
// (the sanitizer build sees any read), and one that does not read its handle
// answers as it does with its own.
#include <elf.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <kx_nmu.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compiled_paths.h"
#include "handle_objects.h"
#include "handle.hpp"
#include "kxm4_builder.h"
#include "kxrt4/kxrt4.h"
#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_model.h"

namespace kxrt4_cmd::testing {
namespace {

// The exported kxrt4* functions of the library file, from its dynamic
// symbol table.
std::set<std::string> ExportedFunctions(const char* path) {
    std::set<std::string> names;
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
    // a mangled C++ name, which starts with _Z, is left out even if it has kxrt4 inside.
    for (const std::string& name : ExportedSymbols(path, STT_FUNC))
        if (name.rfind("kxrt4", 0) == 0) names.insert(name);
    return names;
}

// Stops the program, naming the call, when one call does not return within
// the bound: a hang fails the sweep instead of stalling it.
class Watchdog {
  public:
    // The thread sleeps while no call runs; once Run marks one as busy it remembers the call
    // counter and gives it 30 seconds to change.
    Watchdog()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  if (!busy_) {
                      // Waits without a condition, since the loop looks at done_ and busy_ again
                      // after each wake, a spurious one included. Both flags change under the
                      // mutex, so a change cannot slip in between the check and the wait.
                      changed_.wait(lock);
                      continue;
                  }
                  // Run raises the counter at the start and at the end, so it is odd during a
                  // call. If the thread misses the end of call 1 and wakes during the next, it
                  // finds 3 where it remembered 1 and starts a fresh 30 seconds.
                  const uint64_t call = calls_;
                  if (!changed_.wait_for(lock, std::chrono::seconds(30),
                                         [&] { return done_ || calls_ != call; })) {
                      std::fprintf(stderr, "hung: %s\n", current_.c_str());
                      // Ends the process without destructors or exit handlers, which could block
                      // behind the call that hangs; stderr is unbuffered, so the name printed just
                      // before is already out.
                      std::_Exit(3);
                  }
              }
          }) {}
    // The flag is set under the mutex and the thread is woken before the join; without the wake an
    // idle thread would sleep on and the join would not return. A std::thread destroyed while
    // still joinable ends the program.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // The call runs on the caller's thread with the mutex free, so the watching thread can take
    // the lock and time it. The status is passed through unchanged.
    template <class Call>
    Kxrt4Status Run(const std::string& what, Call&& call) {
        {
            std::lock_guard lock(mutex_);
            // Written under the mutex because the watching thread prints it when the bound runs
            // out.
            current_ = what;
            busy_ = true;
            ++calls_;
        }
        changed_.notify_all();
        const Kxrt4Status status = call();
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            // This second step ends the timed wait even when the next call starts before the
            // watching thread has looked at busy_.
            ++calls_;
        }
        changed_.notify_all();
        return status;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string current_;
    bool busy_ = false;
    bool done_ = false;
    uint64_t calls_ = 0;
    // Declared last, so that the mutex, the condition variable and the flags are initialised
    // before the thread starts to use them.
    std::thread thread_;
};

// ---- the interface as its installed headers declare it ----

// A header's text without its comments, each run of white space one blank.
std::string DeclarationText(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty text and no error; the size checks in the
    // interface test catch a wrong directory.
    std::ifstream in(path);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    // Each branch leaves the index on the last character it used up, and the loop's own step moves
    // past it.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw.compare(i, 2, "/*") == 0) {
            i = raw.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
            text += ' ';
        } else if (raw.compare(i, 2, "//") == 0) {
            i = raw.find('\n', i);
            if (i == std::string::npos) break;
            text += ' ';
        } else if (raw[i] == '#') {  // a preprocessor line
            // Directives have to go, or a line that defines KXRT4_API would look like a
            // declaration to the searches in ReadInterface.
            i = raw.find('\n', i);
            if (i == std::string::npos) break;
            text += ' ';
        } else if (std::isspace(static_cast<unsigned char>(raw[i]))) {
            // White space at the very start, or after a blank already written, adds nothing, so
            // declarations laid out over several lines can be searched as one.
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
            text += raw[i];
        }
    }
    return text;
}

// The cast matters because std::isalnum is undefined for a negative char, which a byte above 127
// can be.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The last name in a piece of a declaration ("const Kxrt4ObjectHandle* out"
// gives "out"), and the name before it (the type's).
std::vector<std::string> Names(const std::string& piece) {
    // Returns the names in their order, with "const" and "struct" dropped and stars and brackets
    // acting as separators. "const Kxrt4ObjectHandle* out" gives two names, so callers take the
    // last one for the name and the one before it for the type.
    std::vector<std::string> names;
    std::string name;
    // The blank added at the end closes a name that runs up to the end of the piece.
    for (char c : piece + ' ') {
        if (IsNameChar(c)) {
            name += c;
        } else if (!name.empty()) {
            if (name != "const" && name != "struct") names.push_back(name);
            name.clear();
        }
    }
    return names;
}

// The text between the parenthesis at `open` and the one that closes it.
std::string Parenthesised(const std::string& text, size_t open) {
    // Counts nested parentheses, so for "(a, (b), c)" the second closing one ends the search and
    // "a, (b), c" comes back. When `open` is npos, or nothing closes it, the result is empty.
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return text.substr(open + 1, i - open - 1);
    }
    return {};
}

// A function that takes no handle is in `functions` alone, and a table's member is in
// `handle_arguments` alone, under a key such as KXRT4_NODE_IAPI.parent_graph_id.
struct Interface {
    std::set<std::string> functions;  // the exported functions the headers declare
    // Each function (or TABLE.member of an exported function table) that
    // takes a handle, with the names of its handle arguments; a handle it
    // only writes (its out-parameter) is none.
    std::map<std::string, std::vector<std::string>> handle_arguments;
};

// Joins the .h files lying directly in the directories into one text, so a type named in one
// header is known for the declarations of another. The steps depend on their order: the handle
// types come first because `note` looks them up, and the tables' names come before the structs
// that define their members.
Interface ReadInterface(const std::vector<std::filesystem::path>& dirs) {
    std::string text;
    for (const auto& dir : dirs)
        for (const auto& file : std::filesystem::directory_iterator(dir))
            if (file.path().extension() == ".h") text += DeclarationText(file.path()) + ' ';
    // The handle's typed forms.
    std::set<std::string> handle_types = {"Kxrt4ObjectHandle"};
    // The last name before the semicolon is the new type's, so each typedef of the plain handle
    // adds one more spelling to look for.
    for (size_t at = text.find("typedef Kxrt4ObjectHandle "); at != std::string::npos;
         at = text.find("typedef Kxrt4ObjectHandle ", at + 1))
        handle_types.insert(Names(text.substr(at, text.find(';', at) - at)).back());
    Interface interface;
    // Splits a parameter list at its commas and records the handle arguments under the function's
    // name. A function without one gets no entry in the map.
    const auto note = [&](const std::string& function, const std::string& parameters) {
        std::stringstream list(parameters);
        std::string parameter;
        while (std::getline(list, parameter, ',')) {
            const std::vector<std::string> names = Names(parameter);
            // "void" yields one name, and so does an unnamed parameter; neither has both a type
            // and a name to look at.
            if (names.size() < 2) continue;  // (void), or a name alone
            const std::string& type = names[names.size() - 2];
            // Stars are lost in Names, so a handle passed by pointer counts like one passed by
            // value. The argument name "out" is what marks a handle as written only.
            if (handle_types.count(type) && names.back() != "out")
                interface.handle_arguments[function].push_back(names.back());
        }
    };
    // The function tables: their types' members, under the tables' names.
    std::map<std::string, std::string> table_of_type;
    // For "KXRT4_API extern const T NAME;" the names are KXRT4_API, extern, T and NAME, so the map
    // leads from the type T to the table NAME.
    for (size_t at = text.find("KXRT4_API extern const "); at != std::string::npos;
         at = text.find("KXRT4_API extern const ", at + 1)) {
        const std::vector<std::string> names = Names(text.substr(at, text.find(';', at) - at));
        table_of_type[names[names.size() - 2]] = names.back();
    }
    for (size_t at = text.find("typedef struct "); at != std::string::npos; at = text.find("typedef struct ", at + 1)) {
        const size_t open = text.find('{', at);
        // Takes the first closing brace after the opening one, which fits a struct whose body has
        // no braces of its own.
        const size_t close = text.find('}', open);
        // The type's name stands between the closing brace and the semicolon; it is what joins
        // this struct to the table found above.
        const std::string type = Names(text.substr(close, text.find(';', close) - close)).back();
        auto table = table_of_type.find(type);
        // Ordinary structs, which no exported table has as its type, are passed over.
        if (table == table_of_type.end()) continue;
        const std::string body = text.substr(open + 1, close - open - 1);
        // Each "(*" starts a function pointer member: in "(*release)(...)" the name runs up to the
        // first closing parenthesis, and the parameters are in the next pair.
        for (size_t member = body.find("(*"); member != std::string::npos; member = body.find("(*", member + 1)) {
            const size_t end = body.find(')', member);
            const std::string name = body.substr(member + 2, end - member - 2);
            note(table->second + "." + name, Parenthesised(body, body.find('(', end)));
        }
    }
    // The exported functions.
    for (size_t at = text.find("KXRT4_API "); at != std::string::npos; at = text.find("KXRT4_API ", at + 1)) {
        // The 17 characters are the length of "KXRT4_API extern ", which marks data such as the
        // function tables, already handled above; without this a table would be read as a
        // function.
        if (text.compare(at, 17, "KXRT4_API extern ") == 0) continue;
        const size_t open = text.find('(', at);
        // Everything from the macro to the parenthesis is the return type and the name, so the
        // last of the names is the function's.
        const std::string name = Names(text.substr(at, open - at)).back();
        interface.functions.insert(name);
        note(name, Parenthesised(text, open));
    }
    return interface;
}

// One handle argument of an exported function: its kind, and the call with
// a given handle in that place (every other argument valid). A function that
// reads the object refuses a handle that is not a live one of its kind; one
// that consumes the handle (a destroy or into function) also refuses one of
// another handle kind than it consumes; one that does not read the handle
// (an unused or reserved argument) answers as it does with its own; one
// that reads the object word alone (a logger given by its first word) takes
// the live object of its kind at that address, whatever the owner word.
enum class Use { Reads, Consumes, Ignores, ObjectWord };
using Call = std::function<Kxrt4Status(Handle)>;
// This wrapper and the two after it give a call a type of its own. An Entry built from one gets
// its `use` from the constructor that the type selects, and a bare lambda falls to the plain
// constructor, which leaves Reads.
struct ConsumingCall {
    Call call;
};
struct IgnoringCall {
    Call call;
};
struct ObjectWordCall {
    Call call;
};

struct Entry {
    Entry(const char* name, Kind kind, Call call) : name(name), kind(kind), call(std::move(call)) {}
    Entry(const char* name, Kind kind, ConsumingCall c) : name(name), kind(kind), call(std::move(c.call)), use(Use::Consumes) {}
    Entry(const char* name, Kind kind, IgnoringCall c) : name(name), kind(kind), call(std::move(c.call)), use(Use::Ignores) {}
    Entry(const char* name, Kind kind, ObjectWordCall c)
        : name(name), kind(kind), call(std::move(c.call)), use(Use::ObjectWord) {}
    // Points at a string literal in the entries below, so an Entry can be copied freely without
    // owning its name.
    const char* name;
    Kind kind;
    Call call;
    Use use = Use::Reads;
};

// Each test gets a live set of one object per kind and the handles of a second set already
// destroyed. The tests give wrong handles to the calls of Entries and then ask the live set
// whether anything changed.
class HandleKindSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = SampleWithDsp();
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("rt4_handle_sweep_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        model_path_ = (dir_ / "sample.kxm").string();
        ASSERT_TRUE(kxrt4_model::testing::WriteFile(model_path_, file_));
        // A second set, taken apart at once: its handles are stale.
        ASSERT_NO_FATAL_FAILURE(MakeSet(stale_set_, file_));
        // The handles are copied out before the set is taken apart. The live set is made after
        // that, so its objects may land at the very addresses these handles hold.
        stale_ = stale_set_.live;
        TakeApart(stale_set_);
        ASSERT_NO_FATAL_FAILURE(MakeSet(set_, file_));
        // A null handle here would make the later comparisons with the kind's own handle say
        // nothing.
        for (const auto& [kind, handle] : set_.live) ASSERT_NE(handle.object, 0u) << KindName(kind);
        const char* text = nullptr;
        ASSERT_EQ(kxrt4VersionGetCString(Of(Kind::Version), &text), KXRT4_STATUS_OK);
        // Kept as a string of its own, so the later check compares the characters and does not
        // rely on the pointer.
        version_text_ = text;
        // Counted last, with the second set gone and the live one complete; a call that leaks or
        // destroys an object shifts the count seen at the end of a test.
        live_objects_ = kxrt4::handle::live_objects::count();
    }

    void TearDown() override {
        // GoogleTest runs this even when SetUp failed part way, so the set can be incomplete here.
        // The stale set needs nothing more, as SetUp has already taken it apart.
        TakeApart(set_);
        kx_nmu_test_reset();
        // With an error code passed in, a directory that cannot be removed does not throw out of
        // the clean-up.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Returns a reference, because some calls want the address of a handle and not its value.
    Handle& Of(Kind kind) { return set_.Of(kind); }

    std::vector<Entry> Entries();
    void ExpectTheObjectsUntouched();
    // What a call answers for a handle that is not its own: an object-word
    // call takes a live object of its kind at the handle's address.
    Kxrt4Status ExpectedFor(const Entry& entry, const Handle& given, Kxrt4Status refused) const {
        // For the other uses the answer is the one passed in: the refusal, or what an ignoring
        // function said to its own handle.
        if (entry.use != Use::ObjectWord) return refused;
        // The owner word is left out of the comparison on purpose. A logger's address with the
        // wrong generation is expected to be taken, while the address of a copy or of another
        // kind's object is refused.
        for (const auto& [kind, live] : set_.live)
            if (kind == entry.kind && live.object == given.object) return KXRT4_STATUS_OK;
        return KXRT4_STATUS_INVALID_ARGUMENT;
    }

    std::vector<uint8_t> file_;
    std::filesystem::path dir_;
    std::string model_path_;
    ObjectSet set_, stale_set_;
    std::vector<std::pair<Kind, Handle>> stale_;  // of objects gone before the test runs
    std::string version_text_;
    uint64_t live_objects_ = 0;  // in the table once the set is made
};

// The getters' out-parameters, wide enough for any of them.
struct Outs {
    // No entry reads these back; the sweep looks at the status alone, so one shared set serves all
    // the getters.
    Handle handle{};
    uint64_t u64 = 0;
    int32_t i32 = 0;
    uint8_t u8 = 0;
    bool flag = false;
    const char* text = nullptr;
    Kxrt4Array array{};
    Kxrt4SemanticVersion semantic{};
    Kxrt4DefaultQuantizationInfo quantization{};
    Kxrt4BatchRange batch{};
    Kxrt4GraphMemoryRequirements requirements{};
    const Kxrt4NmuDriverTask* driver = nullptr;
    Kxrt4NmuTaskDoneCallback callback = nullptr;
    void* data = nullptr;
};

// A function that consumes or destroys the handle: called on a copy, which
// a refusal leaves as it was.
template <class Fn>
ConsumingCall Consuming(Fn fn) {
    // Gives destroy and into functions the same shape; the destroy lambdas ignore the second
    // pointer. The sweeps pass only handles that must be refused, since an accepted one would end
    // an object of the fixture's set.
    return {[fn](Handle h) {
        Handle copy = h;
        Handle out{};
        const Kxrt4Status status = fn(&copy, &out);
        // Checked for the refusal status alone: any other answer may have changed the copy. Both
        // words must survive, so that a caller can still use or report the handle after a refusal.
        EXPECT_TRUE(status != KXRT4_STATUS_INVALID_ARGUMENT ||
                    (copy.object == h.object && copy.owner == h.owner))
            << "a refused handle is left as it was";
        return status;
    }};
}

std::vector<Entry> HandleKindSweep::Entries() {
    // Static, so that lambdas without a capture can write to it and the pointers stay valid after
    // this function returns.
    static Outs o;
    // The lambdas that use this array capture a copy of it, so the pointer they pass lives as long
    // as the entry does.
    const int64_t dims[] = {1};
    // Copies of the live handles, for functions that take two: such a function has one entry per
    // argument, with a live handle in the other place, so a refusal can come only from the
    // argument being tested.
    const Handle buffer = Of(Kind::Buffer), value = Of(Kind::Value), variable = Of(Kind::Variable);
    const Handle logger = Of(Kind::Logger), version = Of(Kind::Version), node = Of(Kind::Node);
    const Handle command_builder = Of(Kind::CommandBuilder),
                 pipeline_builder = Of(Kind::PipelineBuilder);
    const Handle value_builder = Of(Kind::ValueBuilder), command = Of(Kind::Command);
    const Handle instance_builder = Of(Kind::InstanceBuilder),
                 pre_init_builder = Of(Kind::PreInitBuilder);
    using K = Kind;
    // clang-format off
#define GET(fn, kind, out) {#fn, K::kind, [](Handle h) { return fn(h, &o.out); }}
// Like GET, spells the entry's name from the function itself, so the name cannot drift from the
// one the headers are searched for. Index 0 is asked for in each case.
#define AT(fn, kind) {#fn, K::kind, [](Handle h) { return fn(h, 0, &o.handle); }}
    // clang-format on
    const std::string path = model_path_;
    // Several entries capture `this` or refer to the fixture's file and blocks, so the list is to
    // be used within the test that asked for it.
    return {
        // Arguments that are not read: unused, tested for null only, or of
        // functions that answer without looking.
        {"kxrt4KxmHeaderCreateByAddress", K::Kxm, IgnoringCall{[this](Handle h) {
             // These functions succeed whatever handle they are given, so what they create is
             // destroyed at once. Left alive, it would raise the count of live objects that
             // ExpectTheObjectsUntouched compares.
             Handle out{};
             // The status is kept before the clean-up call, whose own answer is not the one under
             // test.
             const Kxrt4Status status = kxrt4KxmHeaderCreateByAddress(h, file_.data(), file_.size(), &out);
             kxrt4KxmHeaderDestroy(&out);
             return status;
         }}},
        {"kxrt4KxmHeaderCreateByAddress2", K::Kxm, IgnoringCall{[this](Handle h) {
             Handle out{};
             const Kxrt4Status status = kxrt4KxmHeaderCreateByAddress2(h, file_.data(), file_.size(), &out);
             kxrt4KxmHeaderDestroy(&out);
             return status;
         }}},
        {"kxrt4KxmHeaderCreateByFilename", K::Kxm, IgnoringCall{[path](Handle h) {
             // Here the path is captured as a string of its own, so its c_str stays valid for as
             // long as the entry.
             Handle out{};
             const Kxrt4Status status = kxrt4KxmHeaderCreateByFilename(h, path.c_str(), &out);
             kxrt4KxmHeaderDestroy(&out);
             return status;
         }}},
        {"kxrt4KxmHeaderCreateByFilename2", K::Kxm, IgnoringCall{[path](Handle h) {
             Handle out{};
             const Kxrt4Status status = kxrt4KxmHeaderCreateByFilename2(h, path.c_str(), &out);
             kxrt4KxmHeaderDestroy(&out);
             return status;
         }}},
        {"kxrt4KxmCreateByAddress", K::Kxm, IgnoringCall{[this](Handle h) {
             Handle out{};
             const Kxrt4Status status = kxrt4KxmCreateByAddress(h, file_.data(), file_.size(), 0, &out);
             kxrt4KxmDestroy(&out);
             return status;
         }}},
        {"kxrt4KxmCreateByFilename", K::Kxm, IgnoringCall{[path](Handle h) {
             Handle out{};
             const Kxrt4Status status = kxrt4KxmCreateByFilename(h, path.c_str(), 0, &out);
             kxrt4KxmDestroy(&out);
             return status;
         }}},
        {"kxrt4PipelineBuilderCreate", K::Kxm, IgnoringCall{[](Handle h) {
             // An into call with no place for its result consumes the builder and hands back no
             // pipeline, which makes it the clean-up for a builder.
             Handle out{};
             const Kxrt4Status status = kxrt4PipelineBuilderCreate(h, &out);
             kxrt4PipelineBuilderInto(&out, nullptr);
             return status;
         }}},
        {"kxrt4NodeGetPseudoTag", K::Node, IgnoringCall{[](Handle h) { return kxrt4NodeGetPseudoTag(h, &o.i32); }}},
        {"kxrt4VariableGetConstValue", K::Variable,
         IgnoringCall{[](Handle h) { return kxrt4VariableGetConstValue(h, &o.u64); }}},
        GET(kxrt4VersionGetSemantic, Version, semantic),
        GET(kxrt4VersionGetCString, Version, text),
        GET(kxrt4VersionGetCommitHash, Version, text),
        {"kxrt4VersionCompare lhs", K::Version,
         [=](Handle h) { return kxrt4VersionCompare(h, version, &o.i32); }},
        {"kxrt4VersionCompare rhs", K::Version,
         [=](Handle h) { return kxrt4VersionCompare(version, h, &o.i32); }},
        {"kxrt4LoggerDestroy", K::Logger,
         Consuming([](Handle* h, Handle*) { return kxrt4LoggerDestroy(h); })},
        {"kxrt4InstanceBuilderCreate2", K::Logger,
         ObjectWordCall{[](Handle h) {
             // The logger goes in as a pointer to the handle. When the handle's address is a live
             // logger's, a builder comes back and has to be consumed, or the live count would be
             // off.
             Handle out{};
             const Kxrt4Status status = kxrt4InstanceBuilderCreate2("tarsk-e", &h, 0, &out);
             kxrt4InstanceBuilderInto(&out, nullptr);
             return status;
         }}},
        {"kxrt4InstanceBuilderRegisterLogger builder", K::InstanceBuilder,
         [=](Handle h) { return kxrt4InstanceBuilderRegisterLogger(h, logger); }},
        {"kxrt4InstanceBuilderRegisterLogger logger", K::Logger,
         [=](Handle h) { return kxrt4InstanceBuilderRegisterLogger(instance_builder, h); }},
        {"kxrt4InstanceBuilderRegisterJitKernel", K::InstanceBuilder,
         [](Handle h) { return kxrt4InstanceBuilderRegisterJitKernel(h, [](const void*) {}); }},
        {"kxrt4InstanceBuilderInto", K::InstanceBuilder, Consuming(kxrt4InstanceBuilderInto)},
        {"kxrt4InstanceDestroy", K::Instance,
         Consuming([](Handle* h, Handle*) { return kxrt4InstanceDestroy(h); })},
        {"kxrt4PreInitBuilderRegisterLogger builder", K::PreInitBuilder,
         [=](Handle h) { return kxrt4PreInitBuilderRegisterLogger(h, logger); }},
        {"kxrt4PreInitBuilderRegisterLogger logger", K::Logger,
         [=](Handle h) { return kxrt4PreInitBuilderRegisterLogger(pre_init_builder, h); }},
        {"kxrt4PreInitBuilderInto", K::PreInitBuilder, Consuming(kxrt4PreInitBuilderInto)},
        {"kxrt4PreInitDestroy", K::PreInit,
         Consuming([](Handle* h, Handle*) { return kxrt4PreInitDestroy(h); })},
        {"kxrt4KxmDestroy", K::Kxm,
         Consuming([](Handle* h, Handle*) { return kxrt4KxmDestroy(h); })},
        GET(kxrt4KxmGetToolkitVersion, Kxm, handle),
        GET(kxrt4KxmGetNmuMarch, Kxm, i32),
        GET(kxrt4KxmGetNmuMarchName, Kxm, text),
        GET(kxrt4KxmGetDescription, Kxm, handle),
        GET(kxrt4KxmGetNumGraphs, Kxm, u64),
        GET(kxrt4KxmGetGraphNames, Kxm, array),
        AT(kxrt4KxmGetGraph, Kxm),
        {"kxrt4KxmGetGraphByName", K::Kxm,
         [](Handle h) { return kxrt4KxmGetGraphByName(h, "main", &o.handle); }},
        GET(kxrt4KxmGetNumGraphGroups, Kxm, u64),
        GET(kxrt4KxmGetGraphGroupNames, Kxm, array),
        AT(kxrt4KxmGetGraphGroup, Kxm),
        {"kxrt4KxmGetGraphGroupByName", K::Kxm,
         [](Handle h) { return kxrt4KxmGetGraphGroupByName(h, "main", &o.handle); }},
        GET(kxrt4KxmHeaderGetToolkitVersion, KxmHeader, handle),
        GET(kxrt4KxmHeaderGetNmuMarch, KxmHeader, i32),
        GET(kxrt4KxmHeaderGetNmuMarchName, KxmHeader, text),
        GET(kxrt4KxmHeaderGetBuildId, KxmHeader, text),
        {"kxrt4KxmHeaderDestroy", K::KxmHeader,
         Consuming([](Handle* h, Handle*) { return kxrt4KxmHeaderDestroy(h); })},
        GET(kxrt4GraphGetName, Graph, text),
        GET(kxrt4GraphGetToolkitVersion, Graph, handle),
        GET(kxrt4GraphGetDescription, Graph, handle),
        GET(kxrt4GraphGetNumNodes, Graph, u64),
        AT(kxrt4GraphGetNode, Graph),
        GET(kxrt4GraphGetNumMemspaces, Graph, u64),
        AT(kxrt4GraphGetMemspace, Graph),
        GET(kxrt4GraphGetNumInputVariables, Graph, u64),
        AT(kxrt4GraphGetInputVariable, Graph),
        GET(kxrt4GraphGetNumOutputVariables, Graph, u64),
        AT(kxrt4GraphGetOutputVariable, Graph),
        GET(kxrt4GraphGetNumBatches, Graph, u64),
        GET(kxrt4GraphGetId, Graph, u64),
        GET(kxrt4GraphGetNumCores, Graph, u64),
        GET(kxrt4GraphGetNumCompileCores, Graph, u64),
        {"KXRT4_GRAPH_IAPI.memory_requirements", K::Graph,
         [](Handle h) { return KXRT4_GRAPH_IAPI.memory_requirements(h, &o.requirements); }},
        {"KXRT4_GRAPH_IAPI.internal_name", K::Graph,
         [](Handle h) { return KXRT4_GRAPH_IAPI.internal_name(h, &o.text); }},
        GET(kxrt4GraphGroupGetNumGraphs, GraphGroup, u64),
        AT(kxrt4GraphGroupGetGraph, GraphGroup),
        GET(kxrt4GraphGroupGetName, GraphGroup, text),
        GET(kxrt4GraphGroupGetClassification, GraphGroup, i32),
        GET(kxrt4MemspaceGetName, Memspace, text),
        GET(kxrt4MemspaceGetUsage, Memspace, i32),
        GET(kxrt4MemspaceGetAlignment, Memspace, u64),
        GET(kxrt4MemspaceGetSize, Memspace, u64),
        GET(kxrt4MemspaceGetConstantBuffer, Memspace, handle),
        GET(kxrt4MemspaceGetLocation, Memspace, i32),
        GET(kxrt4MemspaceGetNumLogicalDevices, Memspace, u64),
        AT(kxrt4MemspaceGetLogicalDevice, Memspace),
        {"kxrt4BufferCreate", K::Memspace,
         [this](Handle h) {
             // The address is that of a block the set holds, so it is valid and the memspace
             // handle alone decides the answer. The buffer is destroyed again in case the call
             // succeeds.
             Handle out{};
             const Kxrt4Status status = kxrt4BufferCreate(h, set_.blocks.front()->address(), &out);
             kxrt4BufferDestroy(&out);
             return status;
         }},
        {"kxrt4BufferCreateWithSize", K::Memspace,
         [this](Handle h) {
             // As above, with an explicit size of 64 bytes.
             Handle out{};
             const Kxrt4Status status =
                 kxrt4BufferCreateWithSize(h, set_.blocks.front()->address(), 64, &out);
             kxrt4BufferDestroy(&out);
             return status;
         }},
        {"kxrt4BufferDestroy", K::Buffer,
         Consuming([](Handle* h, Handle*) { return kxrt4BufferDestroy(h); })},
        GET(kxrt4BufferGetAddress, Buffer, u64),
        GET(kxrt4BufferGetSize, Buffer, u64),
        GET(kxrt4BufferGetMemspace, Buffer, handle),
        {"kxrt4BufferAddMapInfoNmu", K::Buffer,
         [](Handle h) { return kxrt4BufferAddMapInfoNmu(h, nullptr, 0); }},
        GET(kxrt4LogicalDeviceGetCategory, LogicalDevice, i32),
        GET(kxrt4LogicalDeviceGetCoreIndex, LogicalDevice, i32),
        {"KXRT4_LOGICAL_DEVICE_IAPI.release", K::LogicalDevice,
         Consuming([](Handle* h, Handle*) { return KXRT4_LOGICAL_DEVICE_IAPI.release(h); })},
        GET(kxrt4DynamicInfoGetMemspace, DynamicInfo, handle),
        GET(kxrt4DynamicInfoGetShapeOffset, DynamicInfo, u64),
        GET(kxrt4DynamicInfoGetStrideOffset, DynamicInfo, u64),
        GET(kxrt4DescriptionGetData, Description, array),
        GET(kxrt4DescriptionGetCategory, Description, i32),
        {"KXRT4_DESCRIPTION_IAPI.destroy", K::Description,
         Consuming([](Handle* h, Handle*) { return KXRT4_DESCRIPTION_IAPI.destroy(h); })},
        GET(kxrt4NodeGetName, Node, text),
        GET(kxrt4NodeGetOperationName, Node, text),
        GET(kxrt4NodeGetEstimatedLatencyMicros, Node, u64),
        GET(kxrt4NodeGetNumAncestors, Node, u64),
        AT(kxrt4NodeGetAncestor, Node),
        GET(kxrt4NodeGetNumCores, Node, u64),
        GET(kxrt4NodeGetDeviceCategory, Node, i32),
        GET(kxrt4NodeGetNumInputVariables, Node, u64),
        AT(kxrt4NodeGetInputVariable, Node),
        GET(kxrt4NodeGetNumOutputVariables, Node, u64),
        AT(kxrt4NodeGetOutputVariable, Node),
        GET(kxrt4NodeGetNumVariables, Node, u64),
        AT(kxrt4NodeGetVariable, Node),
        GET(kxrt4NodeGetNumParameterVariables, Node, u64),
        AT(kxrt4NodeGetParameterVariable, Node),
        GET(kxrt4NodeGetNumMemspaces, Node, u64),
        AT(kxrt4NodeGetMemspace, Node),
        {"kxrt4NodeGetVariableUsage node", K::Node,
         [=](Handle h) { return kxrt4NodeGetVariableUsage(h, variable, &o.i32); }},
        {"kxrt4NodeGetVariableUsage variable", K::Variable,
         [=](Handle h) { return kxrt4NodeGetVariableUsage(node, h, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionBefore node", K::Node,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionBefore(h, variable, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionBefore variable", K::Variable,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionBefore(node, h, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionAfter node", K::Node,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionAfter(h, variable, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionAfter variable", K::Variable,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionAfter(node, h, &o.i32); }},
        {"KXRT4_NODE_IAPI.hardware_perf_memspace", K::Node,
         [](Handle h) { return KXRT4_NODE_IAPI.hardware_perf_memspace(h, &o.handle); }},
        {"KXRT4_NODE_IAPI.parent_graph_id", K::Node,
         [](Handle h) { return KXRT4_NODE_IAPI.parent_graph_id(h, &o.u64); }},
        {"KXRT4_NODE_IAPI.hardware_perf_memspace_by_index", K::Node,
         [](Handle h) { return KXRT4_NODE_IAPI.hardware_perf_memspace_by_index(h, 0, &o.handle); }},
        GET(kxrt4TypeGetTag, Type, i32),
        GET(kxrt4TypeGetQuantizationMethod, Type, i32),
        GET(kxrt4TypeGetDefaultQuantizationInfo, Type, quantization),
        GET(kxrt4TypeGetTensorElementType, Type, handle),
        GET(kxrt4TypeGetTensorEncoding, Type, i32),
        GET(kxrt4TypeGetTensorDims, Type, array),
        GET(kxrt4TypeGetTensorStrides, Type, array),
        GET(kxrt4TypeGetElementType, Type, handle),
        GET(kxrt4TypeGetArrayNumElements, Type, u64),
        GET(kxrt4VariableGetName, Variable, text),
        GET(kxrt4VariableGetDescription, Variable, handle),
        GET(kxrt4VariableGetType, Variable, handle),
        GET(kxrt4VariableGetTupleNumChildren, Variable, u64),
        AT(kxrt4VariableGetTupleChild, Variable),
        GET(kxrt4VariableIsConstant, Variable, u8),
        GET(kxrt4VariableGetMemspace, Variable, handle),
        GET(kxrt4VariableGetOffsetInMemspace, Variable, u64),
        GET(kxrt4VariableGetInputSemantic, Variable, i32),
        GET(kxrt4VariableGetResizerDestDims, Variable, array),
        GET(kxrt4VariableGetDefiningSpecialOperator, Variable, i32),
        GET(kxrt4VariableGetMaximumSize, Variable, u64),
        GET(kxrt4VariableGetTensorDynamicInfo, Variable, handle),
        GET(kxrt4VariableGetBatchRange, Variable, batch),
        GET(kxrt4VariableGetBatchStride, Variable, u64),
        {"kxrt4ValueBuilderCreate", K::Variable,
         [](Handle h) {
             // Starts from a null handle, so that after a refusal the clean-up call is given null
             // and not leftover words.
             Handle out{};
             const Kxrt4Status status = kxrt4ValueBuilderCreate(h, &out);
             kxrt4ValueBuilderInto(&out, nullptr);
             return status;
         }},
        {"kxrt4ValueBuilderSetBuffer builder", K::ValueBuilder,
         [=](Handle h) { return kxrt4ValueBuilderSetBuffer(h, buffer); }},
        {"kxrt4ValueBuilderSetBuffer buffer", K::Buffer,
         [=](Handle h) { return kxrt4ValueBuilderSetBuffer(value_builder, h); }},
        {"kxrt4ValueBuilderSetTupleSubValue builder", K::ValueBuilder,
         [=](Handle h) { return kxrt4ValueBuilderSetTupleSubValue(h, 0, value); }},
        {"kxrt4ValueBuilderSetTupleSubValue value", K::Value,
         [=](Handle h) { return kxrt4ValueBuilderSetTupleSubValue(value_builder, 0, h); }},
        {"kxrt4ValueBuilderSetSubValue builder", K::ValueBuilder,
         [=](Handle h) { return kxrt4ValueBuilderSetSubValue(h, 0, value); }},
        {"kxrt4ValueBuilderSetSubValue value", K::Value,
         [=](Handle h) { return kxrt4ValueBuilderSetSubValue(value_builder, 0, h); }},
        {"kxrt4ValueBuilderSetTensorDims", K::ValueBuilder,
         [=](Handle h) { return kxrt4ValueBuilderSetTensorDims(h, dims, 1); }},
        {"kxrt4ValueBuilderSetTensorStrides", K::ValueBuilder,
         [=](Handle h) { return kxrt4ValueBuilderSetTensorStrides(h, dims, 1); }},
        {"kxrt4ValueBuilderInto", K::ValueBuilder, Consuming(kxrt4ValueBuilderInto)},
        GET(kxrt4ValueGetBuffer, Value, handle),
        GET(kxrt4ValueGetNumSubValues, Value, u64),
        AT(kxrt4ValueGetSubValue, Value),
        GET(kxrt4ValueGetTensorDims, Value, array),
        GET(kxrt4ValueGetTensorStrides, Value, array),
        {"kxrt4ValueDestroy", K::Value,
         Consuming([](Handle* h, Handle*) { return kxrt4ValueDestroy(h); })},
        {"kxrt4CommandBuilderCreate", K::Node,
         [](Handle h) {
             // The builder made from a node is consumed with no place for a command, which leaves
             // no object behind.
             Handle out{};
             const Kxrt4Status status = kxrt4CommandBuilderCreate(h, &out);
             kxrt4CommandBuilderInto(&out, nullptr);
             return status;
         }},
        {"kxrt4CommandBuilderBindBuffer builder", K::CommandBuilder,
         [=](Handle h) { return kxrt4CommandBuilderBindBuffer(h, buffer); }},
        {"kxrt4CommandBuilderBindBuffer buffer", K::Buffer,
         [=](Handle h) { return kxrt4CommandBuilderBindBuffer(command_builder, h); }},
        {"kxrt4CommandBuilderBindValue builder", K::CommandBuilder,
         [=](Handle h) { return kxrt4CommandBuilderBindValue(h, value); }},
        {"kxrt4CommandBuilderBindValue value", K::Value,
         [=](Handle h) { return kxrt4CommandBuilderBindValue(command_builder, h); }},
        {"kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt", K::CommandBuilder,
         kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt},
        {"kxrt4CommandBuilderInto", K::CommandBuilder, Consuming(kxrt4CommandBuilderInto)},
        GET(kxrt4CommandIsStarted, Command, flag),
        GET(kxrt4CommandIsDone, Command, flag),
        {"kxrt4CommandNotifyAllInputsReady", K::Command, kxrt4CommandNotifyAllInputsReady},
        {"kxrt4CommandDestroy", K::Command,
         Consuming([](Handle* h, Handle*) { return kxrt4CommandDestroy(h); })},
        {"kxrt4PipelineBuilderPushCommand builder", K::PipelineBuilder,
         [=](Handle h) { return kxrt4PipelineBuilderPushCommand(h, command); }},
        {"kxrt4PipelineBuilderPushCommand command", K::Command,
         [=](Handle h) { return kxrt4PipelineBuilderPushCommand(pipeline_builder, h); }},
        {"kxrt4PipelineBuilderInto", K::PipelineBuilder, Consuming(kxrt4PipelineBuilderInto)},
        {"kxrt4PipelineDestroy", K::Pipeline,
         Consuming([](Handle* h, Handle*) { return kxrt4PipelineDestroy(h); })},
        GET(kxrt4PipelineGetNumNmuTasks, Pipeline, u64),
        AT(kxrt4PipelineGetNmuTask, Pipeline),
        AT(kxrt4PipelineGetNmuTask2, Pipeline),
        GET(kxrt4PipelineGetDspTask, Pipeline, handle),
        {"kxrt4NmuTaskConfig", K::NmuTask, [](Handle h) { return kxrt4NmuTaskConfig(h, nullptr); }},
        GET(kxrt4NmuTaskGetDriverHandle, NmuTask, driver),
        {"kxrt4NmuTaskGetCallBackAndData", K::NmuTask,
         [](Handle h) { return kxrt4NmuTaskGetCallBackAndData(h, &o.callback, &o.data); }},
        {"kxrt4DspTaskSetCoreId", K::DspTask, [](Handle h) { return kxrt4DspTaskSetCoreId(h, 0); }},
        GET(kxrt4DspTaskGetHostAddr, DspTask, u64),
        GET(kxrt4DspTaskGetDeviceAddr, DspTask, u64),
        GET(kxrt4DspTaskGetSize, DspTask, u64),
    };
#undef GET
#undef AT
}

// The library's installed headers, from the build.
std::vector<std::filesystem::path> HeaderDirs() {
    return {KXRT4_HEADERS_FOUNDATION, KXRT4_HEADERS_MODEL, KXRT4_HEADERS_LOADER};
}

// The sweep's name of a handle argument: the function's alone where it takes
// one handle, else followed by the argument's.
std::set<std::string> HandleArgumentNames(const Interface& interface) {
    // These strings are compared with the names of Entries, so both must follow one form:
    // kxrt4VersionCompare has two handles and gives "kxrt4VersionCompare lhs" and
    // "kxrt4VersionCompare rhs", while kxrt4BufferGetSize has one and stands alone.
    std::set<std::string> names;
    for (const auto& [function, arguments] : interface.handle_arguments) {
        if (arguments.size() == 1) {
            names.insert(function);
            continue;
        }
        for (const std::string& argument : arguments) names.insert(function + " " + argument);
    }
    return names;
}

// Ties three lists together: what the library exports, what the headers declare and what Entries
// calls. A new function that takes a handle fails here until it has an entry for each of its
// handle arguments.
TEST_F(HandleKindSweep, EveryHandleArgumentOfTheInterfaceIsSwept) {
    const Interface interface = ReadInterface(HeaderDirs());
    // Guards against an empty reading: with no functions found, from a wrong path or a changed
    // macro, the loops below would have nothing to check and would pass.
    ASSERT_GT(interface.functions.size(), 100u) << KXRT4_HEADERS_FOUNDATION;
    // The headers are the whole interface: each exported function is declared.
    const std::set<std::string> exported = ExportedFunctions(KXRT4_LIBRARY_FILE);
    // The same guard for the library file's symbol table.
    ASSERT_GT(exported.size(), 100u) << KXRT4_LIBRARY_FILE;
    // The comparison goes both ways: this loop finds exports without a declaration, the next one
    // finds declarations without an export.
    for (const std::string& name : exported)
        EXPECT_TRUE(interface.functions.count(name)) << name << " is exported but no installed header declares it";
    for (const std::string& name : interface.functions)
        EXPECT_TRUE(exported.count(name)) << name << " is declared but not exported";
    // A function takes no handle, or each of its handle arguments is swept.
    const std::set<std::string> arguments = HandleArgumentNames(interface);
    // A lower bound on what the parser found, so that a handle type it stops recognising does not
    // quietly shrink the sweep.
    ASSERT_GT(arguments.size(), 150u);
    std::set<std::string> swept;
    for (const Entry& e : Entries()) {
        // The insertion reports false for a name already there, which catches an entry copied
        // without changing its name.
        EXPECT_TRUE(swept.insert(e.name).second) << e.name << " is swept twice";
        EXPECT_TRUE(arguments.count(e.name)) << e.name << " names no handle argument of the interface";
    }
    // The other direction: a handle argument found in the headers but absent from Entries.
    for (const std::string& argument : arguments)
        EXPECT_TRUE(swept.count(argument)) << argument << " takes a handle and is not swept";
}

// Pairs each entry with the live handle of every other kind, so the handles are valid ones and the
// kind is all that is wrong with them.
TEST_F(HandleKindSweep, AHandleOfAnotherKindIsRefused) {
    Watchdog watchdog;
    for (const Entry& entry : Entries()) {
        // For a function that ignores its handle, the answer to its own handle is the measure for
        // the others. For the remaining uses the 0 is a filler that is not looked at.
        const Kxrt4Status own =
            entry.use == Use::Ignores ? watchdog.Run(entry.name, [&] { return entry.call(Of(entry.kind)); }) : 0;
        for (const auto& [kind, handle] : set_.live) {
            // The entry's own kind must be skipped: a consuming call would accept it and destroy
            // an object that later entries need.
            if (kind == entry.kind) continue;
            // The text serves twice: the watchdog prints it if the call hangs, and the expectation
            // prints it on a wrong status.
            const std::string what = std::string(entry.name) + " given a " + KindName(kind);
            const Kxrt4Status expected =
                ExpectedFor(entry, handle, entry.use == Use::Ignores ? own : KXRT4_STATUS_INVALID_ARGUMENT);
            EXPECT_EQ(watchdog.Run(what, [&] { return entry.call(handle); }), expected) << what;
        }
    }
    ExpectTheObjectsUntouched();
}

// A handle that designates no live object of the function's kind, as the
// library handed it out: a function that reads its object refuses it before
// reading any of it. The made-up handle lies over a copy of the object's
// first bytes, which stay as they were; the random ones over memory that is
// not mapped, a stack, inside a live object and misaligned, which a read
// would fault on or the sanitizer see.
TEST_F(HandleKindSweep, StaleMadeUpBorrowedAndRandomHandlesAreRefusedUntouched) {
    // Lives for the whole test and joins its thread on the way out, also when an assertion returns
    // early.
    Watchdog watchdog;
    const long page = ::sysconf(_SC_PAGESIZE);
    // Four pages without any access right: the range is reserved, so nothing else can be mapped
    // there, and a read or write in it faults.
    void* unmapped = ::mmap(nullptr, 4 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    // Aligned to 64 bytes, so that a refusal of the copy cannot be put down to a misaligned
    // address.
    alignas(64) uint8_t forged[256];
    uint64_t on_stack[8] = {};
    // A fixed seed gives the same words on each run, so a failure can be repeated.
    std::mt19937_64 random(20270105);
    uint64_t bad_calls = 0;
    for (const Entry& entry : Entries()) {
        const Handle own = Of(entry.kind);
        struct Bad {
            const char* what;
            Handle handle;
        };
        std::vector<Bad> bad;
        // Handles whose two words were once valid together. The two kinds left out are not
        // destroyed with their set, so their old handles do not count as stale.
        for (const auto& [kind, handle] : stale_) {
            // The instance and the pre-initialisation record live for the whole process.
            if (kind == entry.kind && kind != Kind::Instance && kind != Kind::PreInit)
                bad.push_back({"the handle of a destroyed object", handle});
        }
        // The owner word holds the handle kind in its low three bits and the generation above
        // them. For an owner of 43 the generation is 5 and the kind 3; the neighbours made from it
        // are 4 * 8 + 3 = 35 and 6 * 8 + 3 = 51.
        const uint64_t generation = own.owner >> 3, handle_kind = own.owner & 7;
        // The object word is that of a live object and the kind bits are right, so the generation
        // alone tells this handle from the real one. An object-word call is expected to accept it.
        bad.push_back({"the handle of an earlier object at its address", {own.object, (generation - 1) << 3 | handle_kind}});
        bad.push_back({"a later generation at its address", {own.object, (generation + 1) << 3 | handle_kind}});
        // Pairs the real owner word with the address of the local copy, so both the bytes found
        // there and the owner look right and only the address is wrong. The buffer is filled
        // later, before each call.
        bad.push_back({"a copy of its first bytes", {reinterpret_cast<uint64_t>(forged), own.owner}});
        // Points one page into the range, so that a read a little before or after the address
        // faults as well.
        bad.push_back({"memory that is not mapped", {reinterpret_cast<uint64_t>(unmapped) + page, own.owner}});
        bad.push_back({"a stack", {reinterpret_cast<uint64_t>(on_stack), own.owner}});
        // Eight bytes in keeps the alignment of a word but is not where the object starts.
        bad.push_back({"inside the live object", {own.object + 8, own.owner}});
        bad.push_back({"a misaligned address", {own.object + 4, own.owner}});
        bad.push_back({"the first page", {0x1000, 0x1003}});
        // The value is 0xFFFFFFFFFFFFFFF8, the last aligned word of the address space; anything
        // read beyond that word would wrap round to zero.
        bad.push_back({"the last address", {~uint64_t{7}, own.owner}});
        // Setting the lowest bit makes the address odd, so it cannot by chance be that of an
        // aligned live object. Words inside braces are evaluated from left to right, which keeps
        // the sequence the same for each build.
        for (int i = 0; i < 8; ++i) bad.push_back({"random words", {random() | 1, random()}});
        if (entry.use == Use::Consumes) {
            // Flipping the second bit turns handle kind 1 into 3 and 3 into 1, with object and
            // generation still right. A function that consumes takes only one of the two.
            bad.push_back({"its handle of the other kind (borrowed or owned)", {own.object, own.owner ^ 2}});
            // The name is turned into a string so that the characters are compared, not the
            // pointers. The case is left out when the set has no constant buffer.
            if (std::string(entry.name) == "kxrt4BufferDestroy" && set_.constant_buffer.object)
                bad.push_back({"a memspace's own buffer (borrowed)", set_.constant_buffer});
        }
        // Only an ignoring function is called with its own handle here; a consuming one would use
        // up the object.
        const Kxrt4Status expected =
            entry.use == Use::Ignores ? watchdog.Run(entry.name, [&] { return entry.call(own); })
                                      : KXRT4_STATUS_INVALID_ARGUMENT;
        for (const Bad& b : bad) {
            // Refilled for each case, so that a write made by one call is not blamed on the next.
            // This reads 16 bytes of the live object, which must therefore be at least that large.
            std::memcpy(forged, reinterpret_cast<const void*>(own.object), 16);
            // A pattern that changes from byte to byte, so a stray write is unlikely to match what
            // was there: at index 16 it is 592 mod 256 = 80.
            for (size_t i = 16; i < sizeof forged; ++i) forged[i] = static_cast<uint8_t>(i * 37);
            uint8_t before[sizeof forged];
            std::memcpy(before, forged, sizeof forged);
            const std::string what = std::string(entry.name) + " given " + b.what;
            EXPECT_EQ(watchdog.Run(what, [&] { return entry.call(b.handle); }), ExpectedFor(entry, b.handle, expected))
                << what;
            // Covers all 256 bytes, so a write behind the copied part shows too.
            EXPECT_EQ(std::memcmp(before, forged, sizeof forged), 0) << what << ": the copied bytes were written";
            ++bad_calls;
        }
    }
    // Each entry adds at least 17 cases, nine fixed ones and eight random ones; a total below this
    // bound means that the list of entries has shrunk.
    EXPECT_GT(bad_calls, 3000u);
    ::munmap(unmapped, 4 * page);
    // Run after all the bad calls, since damage done by one of them may show only in the live
    // objects.
    ExpectTheObjectsUntouched();
}

// A model's own description is lent (borrowed): destroying it is refused,
// and the model keeps it.
TEST_F(HandleKindSweep, AModelsOwnDescriptionIsNotDestroyed) {
    Handle description = Of(Kind::Description);
    // Pins the handle kind that the refusal rests on: 1 is what a borrowed description carries.
    ASSERT_EQ(description.owner & 7, 1u);
    const Handle before = description;
    // The call is given the address of a copy, so the fixture's own handle is not at risk if the
    // destroy goes through.
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&description), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(description.object, before.object);
    EXPECT_EQ(description.owner, before.owner);
    Kxrt4Array data{};
    // Reads through the same handle after the refusal, which would fail if the description had
    // been freed.
    EXPECT_EQ(kxrt4DescriptionGetData(description, &data), KXRT4_STATUS_OK);
    Handle again{};
    EXPECT_EQ(kxrt4KxmGetDescription(Of(Kind::Kxm), &again), KXRT4_STATUS_OK);
    // The model must still give out the same object, not one made anew.
    EXPECT_EQ(again.object, before.object);
}

// An object destroyed and a new one made at its very address: the first
// object's handle is refused by the consuming function and the getters, and
// the new object stays its own handle's (a pipeline builder consumed through
// the old handle left the new owner with -3).
TEST_F(HandleKindSweep, AStaleHandleIsRefusedWhenANewObjectLiesAtItsAddress) {
    const Handle node = Of(Kind::Node), memspace = Of(Kind::Memspace), variable = Of(Kind::Variable);
    const uint64_t address = set_.blocks.front()->address();
    // One row per type of object: `make` returns a null handle when creation fails, `consume` ends
    // the object, and `read` is a call that is expected to succeed on a live handle of that type.
    struct Maker {
        const char* name;
        std::function<Handle()> make;
        std::function<Kxrt4Status(Handle*)> consume;
        std::function<Kxrt4Status(Handle)> read;
    };
    const Handle buffer = Of(Kind::Buffer);
    // Static, like the two out-parameters after it, so that the lambdas without a capture can take
    // its address.
    static const Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_ERROR, nullptr, nullptr};
    static uint64_t u64 = 0;
    static int32_t i32 = 0;
    const Maker makers[] = {
        {"pipeline builder", [] { Handle h{}; kxrt4PipelineBuilderCreate({}, &h); return h; },
         [](Handle* h) { return kxrt4PipelineBuilderInto(h, nullptr); },
         [this](Handle h) { return kxrt4PipelineBuilderPushCommand(h, Of(Kind::Command)); }},
        {"command builder", [node] { Handle h{}; kxrt4CommandBuilderCreate(node, &h); return h; },
         [](Handle* h) { return kxrt4CommandBuilderInto(h, nullptr); },
         [](Handle h) { return kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt(h); }},
        {"logger", [] { Handle h{}; kxrt4LoggerCreate(&config, &h); return h; }, kxrt4LoggerDestroy,
         [this](Handle h) { return kxrt4InstanceBuilderRegisterLogger(Of(Kind::InstanceBuilder), h); }},
        {"buffer", [memspace, address] { Handle h{}; kxrt4BufferCreate(memspace, address, &h); return h; },
         kxrt4BufferDestroy, [](Handle h) { return kxrt4BufferGetSize(h, &u64); }},
        {"value builder", [variable] { Handle h{}; kxrt4ValueBuilderCreate(variable, &h); return h; },
         [](Handle* h) { return kxrt4ValueBuilderInto(h, nullptr); },
         [buffer](Handle h) { return kxrt4ValueBuilderSetBuffer(h, buffer); }},
        {"logical device", [] { Handle h{}; KXRT4_LOGICAL_DEVICE_IAPI.create(1, 0, &h); return h; },
         KXRT4_LOGICAL_DEVICE_IAPI.release, [](Handle h) { return kxrt4LogicalDeviceGetCategory(h, &i32); }},
    };
    int reused = 0;
    for (const Maker& m : makers) {
        const Handle old = m.make();
        ASSERT_NE(old.object, 0u) << m.name;
        // A copy is consumed, so `old` keeps both words whatever the call does to the handle it is
        // given.
        Handle consumed = old;
        ASSERT_EQ(m.consume(&consumed), KXRT4_STATUS_OK) << m.name;
        Handle now{};
        // Makes and ends objects until one lands at the old address, at most 64 times. The object
        // of the previous attempt is ended first, so at most one is alive and its memory can be
        // handed out again.
        for (int attempt = 0; attempt < 64 && now.object != old.object; ++attempt) {
            if (now.object) m.consume(&now);
            now = m.make();
        }
        if (now.object != old.object) {
            // The last object made is still alive here and must be ended before going on to the
            // next type.
            m.consume(&now);
            continue;  // the allocator gave the address to none (a sanitizer's quarantine)
        }
        ++reused;
        // With equal addresses, the owner words are all that can tell the two handles apart; equal
        // ones would make the old handle valid again.
        EXPECT_NE(now.owner, old.owner) << m.name;
        // Any status but success will do here, while the consuming call below must give the exact
        // refusal.
        EXPECT_NE(m.read(old), KXRT4_STATUS_OK) << m.name << ": a getter answered the old handle";
        Handle stale = old;
        // This comes before the checks on the new handle, which then show that the refused call
        // did not end the new object.
        EXPECT_EQ(m.consume(&stale), KXRT4_STATUS_INVALID_ARGUMENT) << m.name;
        EXPECT_EQ(stale.object, old.object) << m.name;
        EXPECT_EQ(stale.owner, old.owner) << m.name;
        EXPECT_EQ(m.read(now), KXRT4_STATUS_OK) << m.name;
        // Last, because it ends the new object; success proves that it was still there to be
        // consumed.
        EXPECT_EQ(m.consume(&now), KXRT4_STATUS_OK) << m.name << ": the new object is no longer its handle's";
    }
#if !defined(__SANITIZE_ADDRESS__)
    // If no address was reused, the checks above did not run and the test has shown nothing. Under
    // AddressSanitizer that is expected, since freed memory is held back from reuse for a while.
    EXPECT_GT(reused, 0) << "no object was made at a destroyed one's address";
#endif
}

// The live objects the refused calls were given answer as before, and none
// left the table of live objects.
void HandleKindSweep::ExpectTheObjectsUntouched() {
    // Asks a sample of the live objects for answers known beforehand and then compares the table's
    // count. The count alone would miss one object destroyed and another made.
    Handle builder{};
    EXPECT_EQ(kxrt4InstanceBuilderCreate2("tarsk-e", &Of(Kind::Logger), 0, &builder), KXRT4_STATUS_OK)
        << "the logger's own handle is taken";
    // Consumed at once, so that the builder made for this check is not in the count taken at the
    // end.
    kxrt4InstanceBuilderInto(&builder, nullptr);
    uint64_t count = 0;
    EXPECT_EQ(kxrt4PipelineGetNumNmuTasks(Of(Kind::Pipeline), &count), KXRT4_STATUS_OK);
    EXPECT_EQ(count, 1u);
    Handle task{};
    // Asks the set's separate DSP pipeline and compares the object word, so a task freed and made
    // again elsewhere would be noticed.
    EXPECT_EQ(kxrt4PipelineGetDspTask(set_.dsp_pipeline, &task), KXRT4_STATUS_OK);
    EXPECT_EQ(task.object, Of(Kind::DspTask).object);
    // Starts as true, so the false expected below has to come from the call and not from the
    // initial value.
    bool done = true;
    EXPECT_EQ(kxrt4CommandIsDone(Of(Kind::Command), &done), KXRT4_STATUS_OK);
    EXPECT_FALSE(done);
    const char* text = nullptr;
    EXPECT_EQ(kxrt4VersionGetCString(Of(Kind::Version), &text), KXRT4_STATUS_OK);
    // A null text is turned into an empty string first, because building a std::string from null
    // is undefined.
    EXPECT_EQ(std::string(text ? text : ""), version_text_);
    Kxrt4Array data{};
    EXPECT_EQ(kxrt4DescriptionGetData(Of(Kind::Description), &data), KXRT4_STATUS_OK);
    EXPECT_EQ(kxrt4::handle::live_objects::count(), live_objects_) << "objects were made or destroyed";
}

}  // namespace
}  // namespace kxrt4_cmd::testing
