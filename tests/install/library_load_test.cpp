// Every installed library loads at run time into a program linked to none of
// them: with dlopen (RTLD_NOW, local and global scope), and with Python's
// ctypes; each is called, closed and opened again. A library marked
// STATIC_TLS needs room in the C library's small reserve of thread-local
// storage for libraries loaded after the start, and fails there once that is
// spent, so none may be marked.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "compiled_paths.h"
#include "user_support.h"

namespace {

using kx_user_test::CommandResult;
using kx_user_test::Install;
using kx_user_test::Quote;
using kx_user_test::Shell;
using kx_user_test::TempDir;

// A library as installed, and the call that shows it works once loaded.
struct Library {
    const char* name;     // the case's name
    const char* file;     // below the installed library directory
    const char* call;     // the probe's kind of call
    const char* symbol;   // what the call goes through
    const char* shown;    // what the call's output holds
};

// The log library's printf entry (its C++ name): every library that links the
// log library brings it, so a record made through it is made from there.
constexpr const char* kLogPrintf = "_ZN6vantor3qvx13vnlog_wrapper6detail10LogPrintfCEPKcmNS1_8LogLevelES4_imS4_z";

const Library kLibraries[] = {
    {"Log", "libvnlog_wrapper.so.3", "log", kLogPrintf, "loaded-record round 2"},
    {"PlatformCore", "libkxqvx.so.3", "log", kLogPrintf, "loaded-record round 2"},
    {"DspClient", "libkx_arm_rpc.so.3", "log", kLogPrintf, "loaded-record round 2"},
    {"Vision", "libkxvp.so.3", "log", kLogPrintf, "loaded-record round 2"},
    {"Signal", "libkxhpl.so.3", "log", kLogPrintf, "loaded-record round 2"},
    {"ModelRuntime", "libkxrt4.so.4", "static_text", "KXRT4_VERSION", "KXRT4_VERSION 4."},
    {"TensorLibrary", "libkxtl.so.3", "text", "KXTL_VERSION", "KXTL_VERSION "},
};

// The installed tree, made once for every case.
class LibraryLoad : public ::testing::TestWithParam<Library> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const std::string output = Install(dir_->path());
        ASSERT_EQ(output, "");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string LibraryPath(const Library& library) {
        return dir_->path() + "/" + KX_TEST_LIBDIR + "/" + library.file;
    }

    static TempDir* dir_;
};

TempDir* LibraryLoad::dir_ = nullptr;

void PrintTo(const Library& library, std::ostream* out) { *out << library.file; }

// Reads <size> bytes at <offset> of the file; false past its end.
bool ReadAt(std::ifstream& in, uint64_t offset, void* out, size_t size) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size);
}

// Whether the ELF file's dynamic section carries DF_STATIC_TLS; empty when it
// does not, else why.
std::string StaticTlsMark(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Elf64_Ehdr header;
    if (!ReadAt(in, 0, &header, sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return "not a 64-bit ELF file";
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!ReadAt(in, header.e_phoff + uint64_t{i} * header.e_phentsize, &segment, sizeof(segment)))
            return "program headers past the end";
        if (segment.p_type != PT_DYNAMIC) continue;
        for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= segment.p_filesz; off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            if (!ReadAt(in, segment.p_offset + off, &entry, sizeof(entry))) return "dynamic section past the end";
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_STATIC_TLS) != 0) return "marked STATIC_TLS";
        }
        return "";
    }
    return "no dynamic section";
}

std::string Probe(const std::string& path, const char* scope, const Library& library) {
    return Quote(KX_TEST_LOAD_PROBE) + " " + Quote(path) + " " + scope + " " + library.call + " " +
           Quote(library.symbol);
}

TEST_P(LibraryLoad, OpensWithDlopenInBothScopesIsCalledClosedAndOpenedAgain) {
    const Library& library = GetParam();
    for (const char* scope : {"local", "global"}) {
        const CommandResult result = Shell(Probe(LibraryPath(library), scope, library));
        EXPECT_EQ(result.status, 0) << scope << ":\n" << result.output;
        EXPECT_NE(result.output.find("closed round 2"), std::string::npos) << scope << ":\n" << result.output;
        EXPECT_NE(result.output.find(library.shown), std::string::npos) << scope << ":\n" << result.output;
        EXPECT_EQ(result.output.find("static TLS"), std::string::npos) << scope << ":\n" << result.output;
    }
}

TEST_P(LibraryLoad, OpensWithPythonCtypesIsCalledClosedAndOpenedAgain) {
    const Library& library = GetParam();
    // ctypes has no close of its own: the C library's dlclose through the
    // handle ctypes keeps, then a new CDLL.
    const std::string script =
        "import ctypes, os, sys\n"
        "path, symbol, call = sys.argv[1], sys.argv[2], sys.argv[3]\n"
        "libc = ctypes.CDLL(None)\n"
        "libc.dlclose.argtypes = [ctypes.c_void_p]\n"
        "def say(line):\n"
        "    os.write(1, (line + '\\n').encode())  # whole, beside the log library's own writes\n"
        "for round in (1, 2):\n"
        "    lib = ctypes.CDLL(path, mode=ctypes.RTLD_LOCAL)\n"
        "    if call == 'log':\n"
        "        f = getattr(lib, symbol)\n"
        "        f.restype = ctypes.c_bool\n"
        "        ok = f(b'load_probe', ctypes.c_uint64(0), ctypes.c_int32(4), b'ctypes', ctypes.c_int(1),\n"
        "               ctypes.c_uint64(0), b'loaded-record round %d', ctypes.c_int(round))\n"
        "        assert ok, 'the record was refused'\n"
        "    elif call == 'text':\n"
        "        say('%s %s' % (symbol, ctypes.c_char_p.in_dll(lib, symbol).value.decode()))\n"
        "    else:\n"
        "        class StaticText(ctypes.Structure):\n"
        "            _fields_ = [('data', ctypes.c_char_p), ('length', ctypes.c_uint64)]\n"
        "        text = StaticText.in_dll(lib, symbol)\n"
        "        say('%s %s' % (symbol, ctypes.string_at(text.data, text.length).decode()))\n"
        "    assert libc.dlclose(lib._handle) == 0\n"
        "    del lib\n"
        "    say('closed round %d' % round)\n";
    TempDir work;
    {
        std::ofstream(work.File("load.py")) << script;
    }
    // Sanitized libraries need their runtime first in the process: Python is
    // not built with it, so it is preloaded (and the interpreter's own
    // allocations left out of the leak check).
    std::string preload;
    if (std::string(KX_TEST_SANITIZER_RUNTIME).size() > 0)
        preload = "LD_PRELOAD=" + Quote(KX_TEST_SANITIZER_RUNTIME) + " ASAN_OPTIONS=detect_leaks=0 ";
    const CommandResult result = Shell(preload + "/usr/bin/python3 " + Quote(work.File("load.py")) + " " +
                                       Quote(LibraryPath(library)) + " " + Quote(library.symbol) + " " +
                                       library.call);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("closed round 2"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(library.shown), std::string::npos) << result.output;
}

TEST_P(LibraryLoad, IsNotMarkedStaticTls) {
    EXPECT_EQ(StaticTlsMark(LibraryPath(GetParam())), "") << GetParam().file;
}

INSTANTIATE_TEST_SUITE_P(Installed, LibraryLoad, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<Library>& info) { return std::string(info.param.name); });

}  // namespace
