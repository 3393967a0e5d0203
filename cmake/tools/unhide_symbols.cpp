// unhide_symbols <scratch-dir> <link command>...
//
// A linker launcher: runs the link command with every relocatable ELF object
// it names (on its command line or in a response file, @file) that defines
// symbols with hidden or internal visibility replaced by a copy, in
// <scratch-dir>, where those symbols have the default visibility. The
// scratch directory is removed once the link has ended, whatever its
// outcome, and at the start of the next if a killed run left it behind.
//
// The tensor library's objects are compiled hidden, so that the installed
// library exports only its interface; the tests' shared copy of the library
// is linked from the very same objects through this launcher (and with
// -Bsymbolic), so that the test programs reach its internal functions while
// running the code the installed library runs. Only the link's output stays
// in the build tree, not a second copy of the objects.
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool report(const std::string &path, const char *what) {
  std::fprintf(stderr, "unhide_symbols: %s: %s\n", path.c_str(), what);
  return false;
}

// Whether [offset, offset + size) lies inside a file of fileSize bytes.
bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

// Gives the hidden and internal symbols that the relocatable object in
// file[0, fileSize) defines the default visibility; changed counts them.
// False, with a message, for a malformed object.
bool unhide(const std::string &path, unsigned char *file, std::uint64_t fileSize, std::uint64_t &changed) {
  changed = 0;
  Elf64_Ehdr header;
  std::memcpy(&header, file, sizeof header);
  if (header.e_shentsize != sizeof(Elf64_Shdr))
    return report(path, "unexpected section header size");
  if (!inside(header.e_shoff, sizeof(Elf64_Shdr), fileSize))
    return report(path, "section headers out of the file");
  // An object of many sections (one per inline function) has more than
  // e_shnum holds: the count is then in the first section header.
  Elf64_Shdr first;
  std::memcpy(&first, file + header.e_shoff, sizeof first);
  std::uint64_t sectionCount = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  if (sectionCount > (fileSize - header.e_shoff) / sizeof(Elf64_Shdr))
    return report(path, "section headers out of the file");

  for (std::uint64_t i = 0; i < sectionCount; ++i) {
    Elf64_Shdr section;
    std::memcpy(&section, file + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof section);
    if (section.sh_type != SHT_SYMTAB)
      continue;
    if (section.sh_entsize != sizeof(Elf64_Sym) || !inside(section.sh_offset, section.sh_size, fileSize))
      return report(path, "malformed symbol table");
    std::uint64_t count = section.sh_size / sizeof(Elf64_Sym);
    for (std::uint64_t s = 0; s < count; ++s) {
      unsigned char *at = file + section.sh_offset + s * sizeof(Elf64_Sym);
      Elf64_Sym symbol;
      std::memcpy(&symbol, at, sizeof symbol);
      unsigned binding = ELF64_ST_BIND(symbol.st_info);
      unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
      // Unique symbols (the statics of inline functions and templates) stay
      // hidden: the dynamic linker would merge them across objects, which
      // code compiled to reach them directly cannot follow.
      bool global = binding == STB_GLOBAL || binding == STB_WEAK;
      if (!global || symbol.st_shndx == SHN_UNDEF || (visibility != STV_HIDDEN && visibility != STV_INTERNAL))
        continue;
      symbol.st_other = static_cast<unsigned char>((symbol.st_other & ~0x3u) | STV_DEFAULT);
      std::memcpy(at, &symbol, sizeof symbol);
      ++changed;
    }
  }
  return true;
}

// A file of the link mapped for reading and writing, privately: changes
// reach only the copy written from it.
struct Mapping {
  unsigned char *data = nullptr;
  std::uint64_t size = 0;
  ~Mapping() {
    if (data != nullptr)
      munmap(data, size);
  }
};

bool isRelocatableObject(const std::string &path) {
  if (path.size() < 3 || path.compare(path.size() - 2, 2, ".o") != 0)
    return false;
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  Elf64_Ehdr header;
  bool whole = read(fd, &header, sizeof header) == static_cast<ssize_t>(sizeof header);
  close(fd);
  return whole && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_type == ET_REL;
}

bool writeAll(int fd, const unsigned char *data, std::uint64_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    data += written;
    size -= static_cast<std::uint64_t>(written);
  }
  return true;
}

class Launcher {
public:
  explicit Launcher(std::string scratch) : scratch_(std::move(scratch)) {}

  bool prepare() {
    removeScratch();
    if (mkdir(scratch_.c_str(), 0700) != 0)
      return report(scratch_, std::strerror(errno));
    return true;
  }

  // The argument as the link takes it: an object with hidden symbols
  // becomes its copy, a response file one naming such copies.
  bool rewrite(const std::string &argument, std::string &out, int depth) {
    out = argument;
    if (argument.size() > 1 && argument[0] == '@')
      return rewriteResponseFile(argument.substr(1), out, depth);
    if (!isRelocatableObject(argument))
      return true;
    return copyUnhidden(argument, out);
  }

  std::uint64_t changed() const { return changed_; }

  void removeScratch() const {
    if (DIR *dir = opendir(scratch_.c_str())) {
      while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
          unlink((scratch_ + "/" + name).c_str());
      }
      closedir(dir);
    }
    rmdir(scratch_.c_str());
  }

private:
  std::string nextPath(const std::string &original, const char *suffix) {
    std::string base = original.substr(original.find_last_of('/') + 1);
    return scratch_ + "/" + std::to_string(count_++) + "_" + base + suffix;
  }

  bool copyUnhidden(const std::string &path, std::string &out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return report(path, std::strerror(errno));
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
      close(fd);
      return report(path, "cannot size the object");
    }
    Mapping mapping;
    mapping.size = static_cast<std::uint64_t>(status.st_size);
    void *mapped = mmap(nullptr, mapping.size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
      return report(path, std::strerror(errno));
    mapping.data = static_cast<unsigned char *>(mapped);
    std::uint64_t changed = 0;
    if (!unhide(path, mapping.data, mapping.size, changed))
      return false;
    if (changed == 0)
      return true; // nothing hidden: the object itself serves
    std::string copy = nextPath(path, "");
    int outFd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (outFd < 0)
      return report(copy, std::strerror(errno));
    bool written = writeAll(outFd, mapping.data, mapping.size);
    if (close(outFd) != 0 || !written)
      return report(copy, "cannot write the copy");
    changed_ += changed;
    out = copy;
    return true;
  }

  // Response files as GCC and Clang read them (libiberty's buildargv):
  // arguments split at white space, quoted with ' or ", a backslash taking
  // the next character as it is. A name that is no file stays an argument.
  bool rewriteResponseFile(const std::string &path, std::string &out, int depth) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
      return true;
    if (depth > 8)
      return report(path, "response files nested too deep");
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    std::string rewritten;
    bool any = false;
    std::size_t i = 0;
    while (true) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
      if (i == text.size())
        break;
      std::string token;
      bool single = false, quoted = false, escaped = false;
      for (; i < text.size(); ++i) {
        char c = text[i];
        if (escaped) {
          token += c;
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (single) {
          if (c == '\'')
            single = false;
          else
            token += c;
        } else if (quoted) {
          if (c == '"')
            quoted = false;
          else
            token += c;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
          break;
        } else if (c == '\'') {
          single = true;
        } else if (c == '"') {
          quoted = true;
        } else {
          token += c;
        }
      }
      std::string replaced;
      if (!rewrite(token, replaced, depth + 1))
        return false;
      any = any || replaced != token;
      rewritten += quote(replaced);
      rewritten += '\n';
    }
    if (!any)
      return true;
    std::string copy = nextPath(path, ".rsp");
    std::ofstream file(copy, std::ios::binary | std::ios::trunc);
    file << rewritten;
    file.close();
    if (!file)
      return report(copy, "cannot write the response file");
    out = "@" + copy;
    return true;
  }

  static std::string quote(const std::string &argument) {
    if (argument.empty())
      return "''";
    std::string quoted;
    for (char c : argument) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("_-+=/.,:@%", c) == nullptr)
        quoted += '\\';
      quoted += c;
    }
    return quoted;
  }

  std::string scratch_;
  unsigned count_ = 0;
  std::uint64_t changed_ = 0;
};

volatile std::sig_atomic_t pendingSignal = 0;

void remember(int signal) { pendingSignal = signal; }

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: unhide_symbols <scratch-dir> <link command>...\n");
    return 2;
  }
  Launcher launcher(argv[1]);
  if (!launcher.prepare())
    return 1;
  std::vector<std::string> arguments;
  for (int i = 2; i < argc; ++i) {
    std::string replaced;
    if (!launcher.rewrite(argv[i], replaced, 0)) {
      launcher.removeScratch();
      return 1;
    }
    arguments.push_back(replaced);
  }
  if (launcher.changed() == 0) {
    launcher.removeScratch();
    report(argv[1], "no object of the link defines a hidden symbol: not the library's objects");
    return 1;
  }

  // An interrupted build signals the link and this process alike; the link
  // ends, and the scratch directory goes with it. A signal sent to this
  // process alone is passed on to the link. Caught signals return to their
  // default in the linker.
  struct sigaction action = {};
  action.sa_handler = remember;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
  std::vector<char *> command;
  for (std::string &argument : arguments)
    command.push_back(argument.data());
  command.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) {
    report(argv[2], std::strerror(errno));
    launcher.removeScratch();
    return 1;
  }
  if (child == 0) {
    execvp(command[0], command.data());
    std::fprintf(stderr, "unhide_symbols: %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  int forwarded = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
    if (pendingSignal != 0 && pendingSignal != forwarded) {
      forwarded = pendingSignal;
      kill(child, forwarded);
    }
  }
  launcher.removeScratch();
  if (status == -1)
    return 1;
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
