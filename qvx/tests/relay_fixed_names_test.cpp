// The table of fixed names: every name the sources spell is in it (or
// excluded with its reason), each kind's open in every form, and the walk
// of the names the service, a relay client and a FakePidfdFileManager make
// or open, in every form, at start, while running and at stop.
#include <fcntl.h>
#include <mqueue.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compiled_paths.h"
#include "fixed_name_walk.h"
#include "qvx/relay/fixed_name.h"
#include "qvx/relay/pidfd_proc_manager.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/configuration.h"
#include "test_names.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using kx_test::fixed_names::Driver;
using kx_test::fixed_names::Form;
using kx_test::fixed_names::kMade;
using kx_test::fixed_names::kNotMade;
using kx_test::fixed_names::Phase;
using vantor::qvx::ClientMessageQueues;
using vantor::qvx::FixedKind;
using vantor::qvx::FixedName;
using vantor::qvx::FixedNameId;
using vantor::qvx::FixedNameOf;
using vantor::qvx::FixedNameTable;
using vantor::qvx::FixedPath;
using vantor::qvx::ServerMessageQueues;

constexpr int kFailed = kx_test::fixed_names::kChildFailed;

// ---- Every name the sources spell ----

// The directories of the system's code and of its stand-ins; their tests,
// benchmarks and tools spell names of their own.
constexpr const char* kScannedDirectories[] = {"qvx",  "dsp", "vp",  "hpl", "dspop",   "service",
                                                "tools/monitor", "rt4", "log", "platform"};

// The directories where any local user may put something at a name, or
// where the system's fixed names are: a literal that is or begins a path in
// them is a fixed name.
constexpr const char* kSharedDirectories[] = {"/run", "/var/run", "/dev/shm", "/tmp", "/userdata"};

// Names the code spells that are no name of the table, each by its exact
// text, with its reason.
struct Excluded {
    const char* literal;
    const char* reason;
};
constexpr Excluded kExcluded[] = {
    {"/dev/shm", "the directory of the shared-memory objects, each of which is in the table"},
    {"/stat", "a file of /proc/<pid>/, only read"},
    {"/status", "a file of /proc/<pid>/, only read"},
    {"/loading", "a file of a unit's directory under /sys, only read"},
    {"/profiler.csv", "a file in the directory the user names in _KX_QVX_PROFILER_LOG_PATH_"},
    {"/profiler.log", "a file in the directory the user names in _KX_QVX_PROFILER_LOG_PATH_"},
    {"/memfd:", "the start of what the kernel names a memfd in a /proc/<pid>/fd link, which the memory stand-in "
                "compares with a descriptor it is handed"},
    {"custom_points.txt",
     "the GDC's dump of a custom map into the working directory, made when a user runs one (vp's remap; "
     "opened plainly, see the closing note)"},
    {"gdc_cfg.bin",
     "the GDC's configuration dump into the working directory, made when a user sets its dump flag (vp's remap; "
     "opened plainly, see the closing note)"},
    // The log library's network names. It lies below the platform core that
    // holds the table, so it keeps them itself; a port is no file, and what
    // another process can do with it (bind it first) the log library meets
    // as a failed bind or join, which it reports on its error channel.
    {"224.0.0.88", "the log library's multicast group, which its command channel and its log senders join"},
    {"port 8888", "the UDP port of the log library's command channel in group 224.0.0.88"},
    {"port 18888", "the UDP port on which the log library's senders meet log receivers in group 224.0.0.88"},
    {"127.0.0.1", "the address the log library's command channel answers a local asker on"},
    {"0.0.0.0", "any address, which the log library's senders leave out of the local ones"},
    {"255.255.255.255", "the broadcast address of the log library's group connection"},
};

bool Scanned(const std::filesystem::path& path) {
    const std::string text = path.generic_string();
    static const char* const kSkipped[] = {"/tests/", "/test/", "/bench/", "/fuzz/", "/golden/"};
    for (const char* skipped : kSkipped) {
        if (text.find(skipped) != std::string::npos) return false;
    }
    if (path.filename().string().find("_test.") != std::string::npos) return false;
    static const std::set<std::string> kExtensions = {".cpp", ".cc", ".c", ".h", ".hh", ".hpp", ".ipp", ".inc", ".def"};
    return kExtensions.count(path.extension().string()) != 0;
}

struct Literal {
    std::string text;
    std::string where;
    bool opened;     // the first argument of an open of a name
    bool followed;   // more is joined to it ("/" + name, "/var/run/" + file)
    bool preceded;   // it is joined to something before it (dir + "/x")
};

bool Word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether a name is of a port: one of its parts (between underscores, or a
// capital's word) is "port" ("kGroupPort", "reply_port"; not "Report").
bool NamesAPort(const std::string& name) {
    std::string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        const char c = i < name.size() ? name[i] : '_';
        if (c == '_' || std::isupper(static_cast<unsigned char>(c))) {
            if (part == "port") return true;
            part.clear();
            if (c == '_') continue;
        }
        part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return false;
}

// The string literals of a source, its comments left out, adjacent ones and
// ones joined by + made one; each with whether an open (open, fopen,
// shm_open, mq_open, mkfifo, an fstream ...) takes it first and whether
// something is joined to it. Integer constants given to a name of a port
// come as "port N".
std::vector<Literal> LiteralsOf(const std::string& code, const std::string& file) {
    static const std::set<std::string> kOpens = {"open",   "openat",      "fopen",     "freopen",  "creat",
                                                 "shm_open", "mq_open",   "mkfifo",    "unlink",   "shm_unlink",
                                                 "mq_unlink", "rename",   "opendir",   "ofstream", "ifstream",
                                                 "fstream",  "OpenFixed", "FileLock",  "OpenRegularFile"};
    std::vector<Literal> literals;
    size_t line = 1;
    // Skips blanks and comments from i on; the index of what follows.
    const auto skip = [&](size_t i, const char* also) {
        while (i < code.size()) {
            if (std::isspace(static_cast<unsigned char>(code[i])) || std::strchr(also, code[i]) != nullptr) {
                ++i;
            } else if (code.compare(i, 2, "//") == 0) {
                i = code.find('\n', i);
            } else if (code.compare(i, 2, "/*") == 0) {
                i = code.find("*/", i) + 2;
            } else {
                break;
            }
        }
        return std::min(i, code.size());
    };
    // The text of the plain literal opening at i, and the index after it.
    const auto read = [&](size_t i, std::string& text) {
        for (++i; i < code.size() && code[i] != '"'; ++i) {
            if (code[i] == '\\' && i + 1 < code.size()) {
                text += code[i];
                ++i;
            }
            text += code[i];
        }
        return i + 1;
    };
    bool joined_before = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\n') ++line;
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
            while (i < code.size() && code[i] != '\n') ++i;
            --i;
            continue;
        }
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
            i += 2;
            while (i + 1 < code.size() && !(code[i] == '*' && code[i + 1] == '/')) {
                if (code[i] == '\n') ++line;
                ++i;
            }
            ++i;
            continue;
        }
        if (c == '\'') {
            // Not a digit separator (1'000).
            if (i > 0 && std::isxdigit(static_cast<unsigned char>(code[i - 1])) && i + 1 < code.size() &&
                std::isxdigit(static_cast<unsigned char>(code[i + 1]))) {
                continue;
            }
            for (++i; i < code.size() && code[i] != '\''; ++i) {
                if (code[i] == '\\') ++i;
            }
            continue;
        }
        // A port: a name with "port" in it given a number.
        if (Word(c) && (i == 0 || !Word(code[i - 1]))) {
            size_t end = i;
            while (end < code.size() && Word(code[end])) ++end;
            if (NamesAPort(code.substr(i, end - i))) {
                size_t at = skip(end, "");
                if (at < code.size() && (code[at] == '=' || code[at] == '{' || code[at] == '(') &&
                    code.compare(at, 2, "==") != 0) {
                    at = skip(at + 1, "");
                    size_t digits = at;
                    while (digits < code.size() && std::isdigit(static_cast<unsigned char>(code[digits]))) ++digits;
                    const std::string number = code.substr(at, digits - at);
                    if (!number.empty() && (digits == code.size() || !Word(code[digits]) || code[digits] == 'u' ||
                                            code[digits] == 'U') &&
                        std::stol(number) > 0) {
                        literals.push_back({"port " + std::to_string(std::stol(number)), file + ":" + std::to_string(line),
                                            false, false, false});
                    }
                }
            }
            i = end - 1;
            continue;
        }
        if (c != '"') continue;
        // A raw string: R"delimiter( ... )delimiter".
        if (i > 0 && code[i - 1] == 'R') {
            const size_t open = code.find('(', i);
            const std::string end = ")" + code.substr(i + 1, open - i - 1) + "\"";
            const size_t close = code.find(end, open);
            for (size_t k = i; k < close && k < code.size(); ++k) line += code[k] == '\n' ? 1 : 0;
            i = close == std::string::npos ? code.size() : close + end.size() - 1;
            continue;
        }
        // What takes the literal: the word before it, across blanks and an
        // opening bracket; and whether a + joins it to what comes before.
        size_t back = i;
        while (back > 0 && (std::isspace(static_cast<unsigned char>(code[back - 1])) || code[back - 1] == '(' ||
                            code[back - 1] == '{')) {
            --back;
        }
        size_t word = back;
        while (word > 0 && Word(code[word - 1])) --word;
        // Or the word before that, for a stream made with its file
        // (std::ofstream out("x")).
        size_t type_end = word;
        while (type_end > 0 && std::isspace(static_cast<unsigned char>(code[type_end - 1]))) --type_end;
        size_t type = type_end;
        while (type > 0 && Word(code[type - 1])) --type;
        const bool opened =
            kOpens.count(code.substr(word, back - word)) != 0 || kOpens.count(code.substr(type, type_end - type)) != 0;
        const bool preceded = joined_before || (back > 0 && code[back - 1] == '+') ||
                              (back > 1 && code[back - 1] == '=' && code[back - 2] == '+');
        joined_before = false;
        Literal literal{"", file + ":" + std::to_string(line), opened, false, preceded};
        size_t next = read(i, literal.text);
        // Adjacent literals, and literals joined by +, are one name.
        for (;;) {
            const size_t after = skip(next, "");
            if (after < code.size() && code[after] == '"' && !(after > 0 && code[after - 1] == 'R')) {
                for (size_t k = next; k < after; ++k) line += code[k] == '\n' ? 1 : 0;
                next = read(after, literal.text);
                continue;
            }
            const size_t joined = skip(next, ")");
            if (joined < code.size() && code[joined] == '+' && code.compare(joined, 2, "++") != 0) {
                const size_t more = skip(joined + 1, "(");
                if (more < code.size() && code[more] == '"') {
                    for (size_t k = next; k < more; ++k) line += code[k] == '\n' ? 1 : 0;
                    next = read(more, literal.text);
                    continue;
                }
                literal.followed = true;
                joined_before = false;
            }
            break;
        }
        for (size_t k = i; k < next && k < code.size(); ++k) line += code[k] == '\n' ? 1 : 0;
        i = next - 1;
        literals.push_back(literal);
    }
    return literals;
}

// A name with a number in braces or a printf or fmt conversion for each
// number: compared as one.
std::string Slotted(const std::string& text, bool pattern) {
    std::string slotted;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            const size_t close = text.find('}', i);
            if (close != std::string::npos) {
                slotted += '\x01';
                i = close;
                continue;
            }
        }
        if (!pattern && text[i] == '%' && i + 1 < text.size()) {
            size_t k = i + 1;
            while (k < text.size() && std::strchr("-+ #0123456789.lhzjt", text[k]) != nullptr) ++k;
            if (k < text.size() && std::strchr("diuxXs", text[k]) != nullptr) {
                slotted += '\x01';
                i = k;
                continue;
            }
        }
        slotted += text[i];
    }
    return slotted;
}

// Whether a literal is a name of the table: the whole of one (numbers or
// conversions in its number places), or, with more joined to it, the part
// of one before its first number.
bool InTable(const Literal& literal) {
    const std::string text = Slotted(literal.text, false);
    for (const FixedName& entry : FixedNameTable()) {
        const std::string pattern = entry.pattern;
        if (text == Slotted(pattern, true)) return true;
        std::string regex;
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == '{') {
                i = pattern.find('}', i);
                regex += "[0-9]+";
                continue;
            }
            if (std::string(".[]()*+?^$\\|").find(pattern[i]) != std::string::npos) regex += '\\';
            regex += pattern[i];
        }
        if (std::regex_match(literal.text, std::regex(regex))) return true;
        if (literal.followed && literal.text == pattern.substr(0, pattern.find('{'))) return true;
    }
    return false;
}

const Excluded* ExcludedFor(const std::string& literal) {
    for (const Excluded& excluded : kExcluded) {
        if (literal == excluded.literal) return &excluded;
    }
    return nullptr;
}

// A literal that is a fixed name: one that is or begins a path in a shared
// directory, a queue's or shared-memory object's name ("/" and a name, or
// a "/" something is joined to), what an open takes, an address or a port.
bool NamesAPlace(const Literal& literal) {
    const std::string& text = literal.text;
    // A file an open takes by a name of its own, in the working directory.
    if (literal.opened && !text.empty() && text[0] != '/') return true;
    if (text.rfind("port ", 0) == 0) return true;
    if (std::regex_match(text, std::regex("[0-9]{1,3}(\\.[0-9]{1,3}){3}"))) return true;
    if (text.empty() || text[0] != '/') return false;
    if (text == "/") return literal.followed && !literal.preceded;
    const std::string path = text.substr(0, text.find_first_of(" \t\n"));
    for (const char* directory : kSharedDirectories) {
        const size_t length = std::strlen(directory);
        if (path.compare(0, length, directory) == 0 && (path.size() == length || path[length] == '/')) return true;
    }
    return path.find('/', 1) == std::string::npos && path == text;
}

// Found from the code, as the tensor library's export table finds its
// functions from the symbols: a name the sources spell that is neither in
// the table nor excluded by its exact text with its reason fails here.
TEST(FixedNameTable, EveryNameTheCodeSpellsIsInTheTable) {
    size_t files = 0;
    size_t names = 0;
    std::string missing;
    std::set<const Excluded*> used;
    for (const char* directory : kScannedDirectories) {
        const std::filesystem::path root = std::filesystem::path(KX_PROJECT_SOURCE_DIR) / directory;
        ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
        for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
            if (!item.is_regular_file() || !Scanned(item.path())) continue;
            ++files;
            std::ifstream in(item.path());
            std::stringstream code;
            code << in.rdbuf();
            const std::string file = std::filesystem::relative(item.path(), KX_PROJECT_SOURCE_DIR).generic_string();
            for (const Literal& literal : LiteralsOf(code.str(), file)) {
                if (!NamesAPlace(literal)) continue;
                ++names;
                if (InTable(literal)) continue;
                if (const Excluded* excluded = ExcludedFor(literal.text)) {
                    used.insert(excluded);
                    continue;
                }
                missing += "  \"" + literal.text + "\"" + (literal.followed ? " + ..." : "") + " at " + literal.where +
                           "\n";
            }
        }
    }
    EXPECT_GT(files, 100U);
    EXPECT_GT(names, 20U);
    EXPECT_TRUE(missing.empty()) << "names the code spells that the table of fixed names lacks:\n" << missing;
    // An exclusion that no longer matches anything is no reason any more.
    for (const Excluded& excluded : kExcluded) {
        EXPECT_TRUE(used.count(&excluded) != 0) << "\"" << excluded.literal << "\" is excluded but not spelled";
    }
}

// What the scanner finds in a source, as its cases show: every kind of
// spelling of a fixed name it must catch, and what is no fixed name.
TEST(FixedNameTable, TheScannerFindsEverySpellingOfAName) {
    struct Case {
        const char* code;
        const char* found;  // the literal that fails, empty when none
    };
    const Case cases[] = {
        {R"(open("/var/run/qvx_relay_s.lock", O_RDONLY);)", ""},
        {R"(open("/var/run/other.lock", O_RDONLY);)", "/var/run/other.lock"},
        {R"(std::string path = std::string("/var/run/") + "x.lock";)", "/var/run/x.lock"},
        {R"(std::string path = "/var/run/" "x.lock";)", "/var/run/x.lock"},
        {R"(std::string path = std::string("/var/run/") + file;)", "/var/run/"},
        {R"(std::string path = "/var/run/dsp_loading_flock_" + std::to_string(core);)", ""},
        {R"(snprintf(path, size, "/var/run/dsp_loading_flock_%d", core);)", ""},
        {R"(snprintf(path, size, "/var/run/other_%d.lock", core);)", "/var/run/other_%d.lock"},
        {R"(snprintf(path, size, "/dev/shm/x");)", "/dev/shm/x"},
        {R"(const char* kDir = "/dev/shm";)", ""},
        {R"(shm_open(("/" + name).c_str(), O_RDWR, 0);)", "/"},
        {R"(std::string p = dir + "/" + name;)", ""},
        {R"(mq_open("/qvx_relay_other", O_RDONLY);)", "/qvx_relay_other"},
        {R"(const char* kShm = "/other_table";)", "/other_table"},
        {R"(std::string x = "/proc/" + pid + "/stat";)", ""},
        {R"(const char* t = "/tmp/dump.bin";)", "/tmp/dump.bin"},
        {R"(const char* u = "/userdata/tmp/pidfd/42";)", ""},
        {R"(static constexpr uint16_t kGroupPort = 8888;)", ""},
        {R"(static constexpr uint16_t kOtherPort = 9999;)", "port 9999"},
        {R"(uint16_t port = 0;)", ""},
        {R"(ReportThrottle throttle{10};)", ""},
        {R"(FILE* f = fopen("/proc/self/mounts", "re");)", ""},
        {R"(std::ofstream out("dump.txt");)", "dump.txt"},
        {R"(group.ip = "224.0.0.89";)", "224.0.0.89"},
        {R"(// "/var/run/in_a_comment"
              const char* dir = "/sys/class/x";)", ""},
    };
    for (const Case& c : cases) {
        std::string failing;
        for (const Literal& literal : LiteralsOf(c.code, "case")) {
            if (NamesAPlace(literal) && !InTable(literal) && ExcludedFor(literal.text) == nullptr) {
                failing = literal.text;
            }
        }
        EXPECT_EQ(failing, c.found) << c.code;
    }
}

// Which files the scanner reads: every kind of source of the system and of
// its stand-ins, headers and row lists among them, and none of the tests'.
TEST(FixedNameTable, TheScannerReadsEveryKindOfSource) {
    struct Case {
        const char* path;
        bool scanned;
    };
    const Case cases[] = {
        {"qvx/relay/relay_message_queue.cpp", true}, {"qvx/include/qvx/relay/fixed_name.h", true},
        {"tl/kernels/rows.inc", true},               {"rt4/src/kinds.def", true},
        {"dsp/src/x.hpp", true},                     {"platform/kxmem/src/kxmem.c", true},
        {"platform/nmu/include/nmu.h", true},        {"qvx/tests/relay_queue_test.cpp", false},
        {"qvx/relay/x_test.cpp", false},             {"tools/monitor/tests/golden/a.h", false},
        {"bench/x/y.cpp", false},                    {"qvx/relay/relay.cmake", false},
    };
    // As the scan meets them: under the checkout's directory.
    for (const Case& c : cases) EXPECT_EQ(Scanned(std::string("/src/") + c.path), c.scanned) << c.path;
    const auto* const end = std::end(kScannedDirectories);
    for (const char* directory : {"qvx", "dsp", "vp", "hpl", "dspop", "service", "tools/monitor", "rt4", "log",
                                  "platform"}) {
        EXPECT_NE(std::find_if(std::begin(kScannedDirectories), end,
                               [&](const char* scanned) { return std::string(scanned) == directory; }),
                  end)
            << directory << " is not scanned";
    }
}

// The table itself: one entry for each id, in order; each pattern a name of
// its kind, with its makers and its removal said.
TEST(FixedNameTable, EachEntryIsWholeAndInItsPlace) {
    size_t index = 0;
    constexpr uint32_t kUsers = vantor::qvx::kUserService | vantor::qvx::kUserRelayClient |
                                vantor::qvx::kUserDspClient | vantor::qvx::kUserMonitor |
                                vantor::qvx::kUserIspContext | vantor::qvx::kUserPidfdFile;
    for (const FixedName& entry : FixedNameTable()) {
        SCOPED_TRACE(entry.pattern);
        EXPECT_EQ(static_cast<size_t>(entry.id), index++);
        const std::string pattern = entry.pattern;
        const bool one_part = pattern.rfind('/') == 0;
        const bool named = entry.kind == FixedKind::kMessageQueue || entry.kind == FixedKind::kSharedMemory;
        EXPECT_EQ(one_part, named) << "a queue or a shared-memory object is \"/\" and a name, a file a path";
        EXPECT_NE(entry.makers, 0U);
        EXPECT_EQ((entry.makers | entry.openers) & ~kUsers, 0U) << "a user no walk plays";
        EXPECT_NE(std::string(entry.made), "");
        EXPECT_NE(std::string(entry.removed), "");
    }
}

// The name of an entry as the system has it, its braces given 3 and 4.
std::string SystemName(const FixedName& entry) {
    std::string name;
    int number = 3;
    for (const char* c = entry.pattern; *c != '\0'; ++c) {
        if (*c != '{') {
            name += *c;
            continue;
        }
        while (*c != '\0' && *c != '}') ++c;
        name += std::to_string(number++);
    }
    return name;
}

// A process without the tests' prefix (a user's program, in any build)
// finds every name as the system has it; a test program finds the relay's,
// the DSP client's and the ISP slot locks with its prefix before their last
// part, so that two runs on one machine, or a run beside a running service,
// DSP client or ISP user, never meet at a name; the names tests meet only
// in namespaces of their own stay as they are.
TEST(FixedNameTable, AProcessWithoutThePrefixHasTheSystemsNamesAndATestItsOwn) {
    const std::set<FixedNameId> prefixed = {FixedNameId::kServiceQueue,     FixedNameId::kClientResponseQueue,
                                            FixedNameId::kClientRequestQueue, FixedNameId::kServiceLock,
                                            FixedNameId::kStartRecord,      FixedNameId::kStartRecordNew,
                                            FixedNameId::kTaskIdCounter,    FixedNameId::kDspLoadingTable,
                                            FixedNameId::kDspLoadingLock,   FixedNameId::kDspEvent,
                                            FixedNameId::kDspChannelLock,   FixedNameId::kIspSlotLock,
                                            FixedNameId::kServiceSocket};
    for (const FixedName& entry : FixedNameTable()) {
        SCOPED_TRACE(entry.pattern);
        EXPECT_EQ(entry.test_prefix, prefixed.count(entry.id) == 1);
        const std::string system = SystemName(entry);
        const size_t last = system.rfind('/') + 1;
        struct Case {
            const char* prefix;
            std::string expected;
        };
        const Case cases[] = {
            {nullptr, system},
            {"", system},
            {"run2_", entry.test_prefix ? system.substr(0, last) + "run2_" + system.substr(last) : system},
        };
        for (const Case& c : cases) {
            const kx_test::ScopedVariable set(kx_test::kNamePrefixVariable, c.prefix);
            EXPECT_EQ(FixedPath(entry.id, {3, 4}), c.expected) << (c.prefix != nullptr ? c.prefix : "no prefix");
        }
    }
}

// A queue's name holds only a queue: a message-queue file system refuses
// every other form, which is why the walks play only the queue forms there.
int OtherFormsAtAQueueName() {
    const std::string mount_point = "/tmp/queues";
    if (mkdir(mount_point.c_str(), 0700) != 0 || mount("mqueue", mount_point.c_str(), "mqueue", 0, nullptr) != 0) {
        return 2;
    }
    const std::string at = mount_point + "/kx_form";
    int made = 0;
    made += mkdir(at.c_str(), 0700) == 0 ? 1 : 0;
    made += mkfifo(at.c_str(), 0600) == 0 ? 1 : 0;
    made += symlink("/tmp", at.c_str()) == 0 ? 1 : 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, at.c_str(), at.size() + 1);
    const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    made += bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 1 : 0;
    close(socket_fd);
    // A file made there is a queue.
    const int file = open(at.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    const bool a_queue = file >= 0 && mq_unlink("/kx_form") == 0;
    if (file >= 0) close(file);
    const std::string other = mount_point + "/kx_other";
    const int queue = open(other.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (queue >= 0) close(queue);
    made += link(other.c_str(), at.c_str()) == 0 ? 1 : 0;
    mq_unlink("/kx_other");
    return made == 0 && a_queue ? 0 : 1;
}

TEST(FixedNameTable, QueueNamesHoldOnlyQueues) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(OtherFormsAtAQueueName);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, 0) << "a form other than a queue was made at a queue's name (2: no mount)";
}

// ---- Each kind's open, in every form ----

// A place of this test's own for an entry: its kind and way, another name.
std::string PlaceFor(const FixedName& entry, const std::string& dir, int n) {
    const std::string own = "kxtest" + std::to_string(getpid()) + "_open_" + std::to_string(n);
    if (entry.kind == FixedKind::kMessageQueue || entry.kind == FixedKind::kSharedMemory) return "/" + own;
    return dir + "/" + own;
}

// The ways an entry is opened: by its maker, and by an opener that reads or
// that writes.
enum class Way { kMade, kRead, kWritten };

// Each entry's open, as its maker (O_CREAT) and as an opener, at a place of
// this test's with every form put there: it never waits, follows nothing,
// keeps only what is of its kind with one name, says what it found, and a
// maker takes or replaces only what its way lets it; a writer takes a file
// of more names only when it tells the file by its identity.
TEST(FixedNameOpens, EveryKindInEveryForm) {
    char pattern[] = "/tmp/fixed_name_open.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    int n = 0;
    for (const FixedName& entry : FixedNameTable()) {
        for (const Way way : {Way::kMade, Way::kRead, Way::kWritten}) {
            const bool make = way == Way::kMade;
            for (const Form form : kx_test::fixed_names::kForms) {
                const std::string name = PlaceFor(entry, dir, n++);
                SCOPED_TRACE(std::string(entry.pattern) +
                             (make ? " made, " : way == Way::kRead ? " opened to read, " : " opened to write, ") +
                             kx_test::fixed_names::FormName(form));
                const std::string witnesses = dir + "/w" + std::to_string(n);
                ASSERT_EQ(mkdir(witnesses.c_str(), 0700), 0);
                ASSERT_TRUE(kx_test::fixed_names::MakeWitnesses(witnesses));
                if (!kx_test::fixed_names::PlaceForm(entry, name, form, witnesses)) {
                    EXPECT_EQ(entry.kind, FixedKind::kMessageQueue) << "the form could not be made";
                    continue;
                }
                // A FIFO is opened to write with O_RDWR: a writer alone would
                // find no reader.
                const int access = way == Way::kRead || (make && entry.kind == FixedKind::kFifo) ? O_RDONLY : O_RDWR;
                std::string why;
                auto opened = std::async(std::launch::async, [&] {
                    if (entry.kind == FixedKind::kMessageQueue) {
                        mq_attr attr{};
                        attr.mq_maxmsg = 4;
                        attr.mq_msgsize = 64;
                        return static_cast<int>(
                            vantor::qvx::OpenFixedQueue(entry.id, name, access | (make ? O_CREAT : 0), &attr, &why));
                    }
                    // A socket is made by listening at it, and reached by a
                    // connection (nothing listens at a form put there).
                    if (entry.kind == FixedKind::kSocket) {
                        return make ? vantor::qvx::MakeSocket(entry.id, name, 1, &why)
                                    : vantor::qvx::ConnectSocket(name, 1000, &why);
                    }
                    return vantor::qvx::OpenFixed(entry.id, name, access | (make ? O_CREAT : 0), &why);
                });
                if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                    ADD_FAILURE() << "the open waits";
                    const int writer = open(kx_test::fixed_names::FileOf(entry, name).c_str(), O_WRONLY | O_NONBLOCK);
                    if (writer >= 0) close(writer);
                }
                const int descriptor = opened.get();
                const bool takes = kx_test::fixed_names::MakerTakes(entry, form, kx_test::fixed_names::FileOf(entry, name));
                // An opener takes a file of its kind; one of more names too
                // when it only reads it or tells it by its identity.
                const bool more_names = way == Way::kRead || entry.identified;
                const bool fitting = form == Form::kWrongMode ||
                                     (entry.kind == FixedKind::kFifo
                                          ? form == Form::kFifo
                                          : form == Form::kFile || (form == Form::kHardLink && more_names)) ||
                                     (entry.kind == FixedKind::kMessageQueue && form != Form::kMissing);
                const bool reached = entry.kind == FixedKind::kSocket ? false : fitting;
                const bool expected = make ? takes : reached;
                EXPECT_EQ(descriptor >= 0, expected) << why;
                EXPECT_TRUE(kx_test::fixed_names::WitnessesIntact(entry, name, form, witnesses));
                if (descriptor >= 0) {
                    struct stat info {};
                    // A socket's descriptor is of the socket, its mode of its file.
                    ASSERT_EQ(entry.kind == FixedKind::kSocket ? lstat(name.c_str(), &info) : fstat(descriptor, &info), 0);
                    if (entry.kind == FixedKind::kSocket) {
                        EXPECT_TRUE(S_ISSOCK(info.st_mode));
                    } else if (entry.kind != FixedKind::kMessageQueue) {
                        EXPECT_EQ(entry.kind == FixedKind::kFifo, S_ISFIFO(info.st_mode));
                        if (make) {
                            EXPECT_LE(info.st_nlink, 1U);
                        }
                    }
                    // Made anew: exactly its mode.
                    const bool anew = make && entry.in_the_way == vantor::qvx::InTheWay::kReplaced;
                    if (anew) {
                        EXPECT_EQ(info.st_mode & 0777, entry.mode);
                    }
                    close(descriptor);
                }
                if (descriptor < 0 || !make) {
                    EXPECT_TRUE(kx_test::fixed_names::FormLeft(entry, name, form, witnesses));
                }
                if (descriptor < 0) {
                    if (form != Form::kMissing) {
                        EXPECT_NE(why.find(kx_test::fixed_names::FormWord(form)), std::string::npos) << why;
                    }
                }
                if (entry.kind == FixedKind::kMessageQueue) {
                    mq_unlink(name.c_str());
                } else {
                    kx_test::fixed_names::Clear(kx_test::fixed_names::FileOf(entry, name));
                    kx_test::fixed_names::Clear(kx_test::fixed_names::OtherOf(kx_test::fixed_names::FileOf(entry, name)));
                }
            }
        }
    }
    std::filesystem::remove_all(dir);
}

// A second name given to the service's own lock file and counter (any user
// of the service's group may make one) keeps no new client out: a client
// only looks at the lock and tells the counter by the record's identity.
TEST(FixedNameOpens, ASecondNameOfTheServicesOwnFilesKeepsNoClientOut) {
    ASSERT_FALSE(ServerMessageQueues::Available()) << "a service of this test's names is up";
    vantor::qvx::UniqueIdAssignCrossProcess counter;
    ASSERT_TRUE(counter.Init(vantor::qvx::UniqueTaskIdShmName().c_str(), true));
    ServerMessageQueues service;
    ASSERT_EQ(service.Create(), 0);
    const std::string lock = ServerMessageQueues::GetPidLock();
    const std::string counter_file = vantor::qvx::SharedMemoryFile(vantor::qvx::UniqueTaskIdShmName());
    ASSERT_EQ(link(lock.c_str(), (lock + ".other").c_str()), 0);
    ASSERT_EQ(link(counter_file.c_str(), (counter_file + ".other").c_str()), 0);
    EXPECT_TRUE(ServerMessageQueues::Available());
    EXPECT_TRUE(ServerMessageQueues::Serving());
    ClientMessageQueues client;
    ASSERT_EQ(client.Create(getpid()), 0);
    EXPECT_EQ(client.ConnectOnce(), 0);
    vantor::qvx::UniqueIdAssignCrossProcess ids;
    EXPECT_TRUE(ids.Init(vantor::qvx::UniqueTaskIdShmName().c_str(), false));
    // The service's own files stay as they are, for the next pass too.
    EXPECT_FALSE(service.KeepStartRecord());
    client.DisConnect();
    service.DisConnect();
    unlink((lock + ".other").c_str());
    unlink((counter_file + ".other").c_str());
}

// ---- The walk: the service, a relay client, a FakePidfdFileManager ----

// What the walk does beside a running service is done on its monitoring
// loop's thread, between two of its passes: that thread makes and removes
// the names, and descriptors of queues (which a thread sanitizer does not
// follow through mq_open and mq_close) are opened and closed there only.
std::atomic<int> monitor_passes{0};
std::atomic<const std::function<void()>*> at_next_pass{nullptr};

void CountPass() {
    if (const auto* action = at_next_pass.exchange(nullptr)) (*action)();
    monitor_passes.fetch_add(1);
}

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What is at a file: a regular one of one name and that mode.
bool OneNameOfMode(const std::string& file, mode_t mode) {
    struct stat info {};
    return lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && (info.st_mode & 0777) == mode;
}

bool QueueOfMode(const std::string& name, mode_t mode, int own = -1) {
    const mqd_t queue = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (queue == static_cast<mqd_t>(-1)) return false;
    struct stat info {};
    struct stat held {};
    bool fits = fstat(queue, &info) == 0 && (info.st_mode & 0777) == mode;
    if (own >= 0) fits = fits && fstat(own, &held) == 0 && held.st_ino == info.st_ino && held.st_dev == info.st_dev;
    mq_close(queue);
    return fits;
}

std::string RelayName(FixedNameId id, pid_t child) {
    switch (id) {
        case FixedNameId::kClientResponseQueue:
        case FixedNameId::kClientRequestQueue:
            return FixedPath(id, {child});
        default:
            return FixedPath(id);
    }
}

// Whether the service holds its own object at the name: it serves, and the
// name is its own, of its kind, with one name and its mode.
bool ServiceHolds(FixedNameId id) {
    if (!ServerMessageQueues::Serving()) return false;
    const std::string name = FixedPath(id);
    switch (id) {
        case FixedNameId::kServiceLock:
            return OneNameOfMode(name, 0660);
        case FixedNameId::kTaskIdCounter:
            return vantor::qvx::TaskIdDisptacher::GetInstance().ServiceCounterNamed() &&
                   OneNameOfMode(vantor::qvx::SharedMemoryFile(name), 0660);
        case FixedNameId::kServiceQueue:
            return QueueOfMode(name, 0660);
        case FixedNameId::kStartRecord:
            return OneNameOfMode(name, 0660);
        default:
            return true;
    }
}

// Announces this process as a client through queues of its own, made as a
// client makes them; they are left to the walk (never removed here).
ClientMessageQueues* AnnouncedClient() {
    auto* client = new ClientMessageQueues;
    if (client->Create(getpid()) != 0 || client->ConnectOnce() != 0) return nullptr;
    return client;
}

bool Announce(ClientMessageQueues& client) {
    uint8_t message[vantor::qvx::kRelayRequestSize] = {};
    const int32_t type = 1;
    const int32_t pid = getpid();
    std::memcpy(message, &type, sizeof(type));
    std::memcpy(message + 4, &pid, sizeof(pid));
    return client.Announce(message, sizeof(message), 1000) == 0;
}

ClientMessageQueues* announced = nullptr;

// Runs action on the monitoring loop's thread at its next pass; false when
// no pass came within the bound, or the service ended.
bool AtNextPass(const std::function<void()>& action, const std::atomic<bool>& ended) {
    const int passes = monitor_passes.load();
    at_next_pass = &action;
    const bool done = WaitFor([&] { return ended.load() || (monitor_passes.load() > passes && at_next_pass.load() == nullptr); });
    const std::function<void()>* left = &action;
    // Not run: taken back, so that no later pass runs what has gone.
    if (at_next_pass.compare_exchange_strong(left, nullptr)) return false;
    return done && !ended.load();
}

// Whether the service holds its own object at the name, looked at between
// two passes; false too when no pass came.
bool HoldsAtAPass(FixedNameId id, const std::atomic<bool>& ended) {
    bool holds = false;
    return AtNextPass([&] { holds = ServiceHolds(id); }, ended) && holds;
}

// Ends as qvx_service does, through exit: what the exit frees is part of
// the stop.
int PlayService(FixedNameId id, Phase phase, const std::function<void()>& place) {
    vantor::qvx::SetMonitorPeriodForTest(20);
    vantor::qvx::SetMonitorPassHookForTest(CountPass);
    const bool client_queue = id == FixedNameId::kClientResponseQueue || id == FixedNameId::kClientRequestQueue;
    if (phase == Phase::kStart && !client_queue) place();
    std::atomic<bool> ended{false};
    std::thread service([&] {
        vantor::qvx::ServiceInit();
        ended = true;
    });
    // A service that starts makes its first pass once it serves.
    WaitFor([&] { return ended.load() || monitor_passes.load() > 0; });
    int code = kMade;
    bool stopped = false;
    if (ended) {
        code = phase == Phase::kStart && !client_queue ? kNotMade : kFailed + 4;
    } else if (client_queue) {
        // The service opens a client's queues when the client announces
        // itself: the client here is this process, speaking raw queues.
        const auto announce = [&] {
            if (announced == nullptr) announced = AnnouncedClient();
            if (announced != nullptr) Announce(*announced);
        };
        if (phase == Phase::kStart) {
            AtNextPass([&] { announced = AnnouncedClient(); place(); announce(); }, ended);
        } else {
            AtNextPass(announce, ended);
        }
        if (announced == nullptr) code = kFailed + 3;
        const auto& queues = *vantor::qvx::ServiceSession::GetInstance().queues_;
        WaitFor([&] { return const_cast<ServerMessageQueues&>(queues).IsWatched(getpid()); }, std::chrono::seconds(1));
        if (phase == Phase::kRunning) {
            AtNextPass([&] { place(); announce(); }, ended);
            const int passes = monitor_passes.load();
            WaitFor([&] { return ended.load() || monitor_passes.load() >= passes + 3; });
        }
        if (phase == Phase::kStop) stopped = AtNextPass([&] { place(); vantor::qvx::ServiceStop(); }, ended);
    } else if (phase == Phase::kStart) {
        code = HoldsAtAPass(id, ended) ? kMade : kNotMade;
    } else if (!HoldsAtAPass(id, ended)) {
        std::fprintf(stderr, "the service did not start with nothing in the way\n");
        code = kFailed + 5;
    } else if (phase == Phase::kRunning) {
        AtNextPass([&] {
            place();
            // The record is written again only when it went: through its .new.
            if (id == FixedNameId::kStartRecordNew) unlink(ServerMessageQueues::GetStartRecord().c_str());
        }, ended);
        const int passes = monitor_passes.load();
        WaitFor([&] { return ended.load() || monitor_passes.load() >= passes + 3; });
        code = HoldsAtAPass(id, ended) ? kMade : kNotMade;
    } else {
        // The form goes in place right before the service removes its
        // names: at any earlier pass the loop would put them back.
        stopped = AtNextPass([&] { place(); vantor::qvx::ServiceStop(); }, ended);
    }
    if (!stopped) vantor::qvx::ServiceStop();
    service.join();
    std::exit(code);
}

// The service's names as qvx_service makes them, which nothing watches:
// what the walk puts there stays. Ends when it is killed.
int HandService() {
    auto& config = vantor::qvx::Configuration::GetInstance();
    config.relay_mode_ = true;
    config.is_service_ = true;
    auto* counter = new vantor::qvx::UniqueIdAssignCrossProcess;
    auto* queues = new ServerMessageQueues;
    if (!counter->Init(vantor::qvx::UniqueTaskIdShmName().c_str(), true) || queues->Create() != 0) return 3;
    for (;;) pause();
}

constexpr const char* kHandServiceEnv = "KX_FIXED_NAME_HAND_SERVICE";

// A client whose service makes its names and leaves them: it plays the
// name's role (its own queues, the service's queue, lock, record and
// counter it opens) in every phase.
int PlayClient(FixedNameId id, Phase phase, const std::function<void()>& place) {
    kx_test::ChildProcess service;
    kx_test::SpawnOptions options;
    options.environment = kx_test::EnvironmentWith({{kHandServiceEnv, "1"}});
    if (!service.Spawn({"/proc/self/exe"}, options) ||
        !WaitFor([] { return ServerMessageQueues::Serving(); })) {
        std::fprintf(stderr, "no hand-driven service\n");
        return kFailed + 5;
    }
    vantor::qvx::Configuration::GetInstance().relay_mode_ = true;
    const bool own = id == FixedNameId::kClientResponseQueue || id == FixedNameId::kClientRequestQueue;
    const auto holds = [&](ClientMessageQueues& client) {
        if (id == FixedNameId::kClientResponseQueue) return QueueOfMode(RelayName(id, getpid()), 0660, client.recv_queue_);
        if (id == FixedNameId::kClientRequestQueue) return QueueOfMode(RelayName(id, getpid()), 0640, client.request_queue_);
        return true;
    };
    // Left unfreed: the walk looks at the names after this child ends.
    auto* client = new ClientMessageQueues;
    auto* counter = new vantor::qvx::UniqueIdAssignCrossProcess;
    const auto connect = [&](ClientMessageQueues& queues, vantor::qvx::UniqueIdAssignCrossProcess& ids) {
        const bool created = queues.Create(getpid()) == 0;
        const bool connected = created && queues.ConnectOnce() == 0;
        const bool counted = ids.Init(vantor::qvx::UniqueTaskIdShmName().c_str(), false);
        return created && (own || (connected && counted));
    };
    int code = kMade;
    if (phase == Phase::kStart) {
        place();
        code = connect(*client, *counter) && holds(*client) ? kMade : kNotMade;
    } else if (!connect(*client, *counter)) {
        std::fprintf(stderr, "the client was not served with nothing in the way\n");
        code = kFailed + 6;
    } else if (phase == Phase::kRunning) {
        place();
        // Its next look at its service, then a second session of it.
        client->ServiceUnchanged();
        auto* again = new ClientMessageQueues;
        auto* ids = new vantor::qvx::UniqueIdAssignCrossProcess;
        code = connect(*again, *ids) && holds(*again) ? kMade : kNotMade;
    } else {
        place();
        client->DisConnect();
        delete counter;
    }
    service.Kill();
    return code;
}

int PlayPidfdFile(FixedNameId, Phase phase, const std::function<void()>& place) {
    const auto holds = [](const vantor::qvx::FakePidfdFileManager& fifo) {
        struct stat held {};
        struct stat named {};
        return fifo.held_ >= 0 && fstat(fifo.held_, &held) == 0 && lstat(fifo.path_.c_str(), &named) == 0 &&
               held.st_ino == named.st_ino && S_ISFIFO(named.st_mode);
    };
    if (phase == Phase::kStart) {
        place();
        return holds(*new vantor::qvx::FakePidfdFileManager(getpid())) ? kMade : kNotMade;
    }
    auto* first = new vantor::qvx::FakePidfdFileManager(getpid());
    if (!holds(*first)) return kFailed + 7;
    place();
    if (phase == Phase::kRunning) return holds(*new vantor::qvx::FakePidfdFileManager(getpid())) ? kMade : kNotMade;
    delete first;
    return kMade;
}

// Its directory is no name of the isolated run's own: a fresh one is
// mounted there.
bool PrivatePidfdDirectory() {
    const std::string path = FixedPath(FixedNameId::kPidfdFifo, {0});
    const std::string directory = path.substr(0, path.rfind('/'));
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    return mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
}

const Driver kDrivers[] = {
    {vantor::qvx::kUserService, "the service", RelayName, PlayService},
    {vantor::qvx::kUserRelayClient, "a relay client", RelayName, PlayClient},
    {vantor::qvx::kUserPidfdFile, "a FakePidfdFileManager", [](FixedNameId id, pid_t child) { return FixedPath(id, {child}); },
     PlayPidfdFile, PrivatePidfdDirectory},
};

void FlushLog() { vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__); }

// A child asked to be the hand-driven service is that before anything else.
class HandServiceChild : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* hand = std::getenv(kHandServiceEnv); hand != nullptr && hand[0] == '1') _exit(HandService());
    }
};
const auto* const hand_service_child = ::testing::AddGlobalTestEnvironment(new HandServiceChild);

KX_FIXED_NAME_WALKS(RelayFixedNames, kDrivers, FlushLog);

}  // namespace
