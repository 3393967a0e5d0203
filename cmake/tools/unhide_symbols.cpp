// unhide_symbols <relocatable.o>
//
// Gives every symbol that the relocatable ELF object defines with hidden or
// internal visibility the default visibility, in place. The tensor library's
// objects are compiled hidden, so that the installed library exports only
// its interface; the tests' shared copy of the library is linked from a
// relocatable merge of the same objects with this applied (and
// -Bsymbolic), so that the test programs reach its internal functions
// while running the very code the installed library runs.
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int fail(const char *path, const char *what) {
  std::fprintf(stderr, "unhide_symbols: %s: %s\n", path, what);
  return 1;
}

// Whether [offset, offset + size) lies inside a file of fileSize bytes.
bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

int unhide(const char *path, unsigned char *file, std::uint64_t fileSize) {
  if (fileSize < sizeof(Elf64_Ehdr) || std::memcmp(file, ELFMAG, SELFMAG) != 0)
    return fail(path, "not an ELF file");
  Elf64_Ehdr header;
  std::memcpy(&header, file, sizeof header);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
    return fail(path, "not a 64-bit little-endian ELF file");
  if (header.e_type != ET_REL)
    return fail(path, "not a relocatable object");
  if (header.e_shentsize != sizeof(Elf64_Shdr))
    return fail(path, "unexpected section header size");
  if (!inside(header.e_shoff, sizeof(Elf64_Shdr), fileSize))
    return fail(path, "section headers out of the file");
  // A merge of many objects has more sections than e_shnum holds: the count
  // is then in the first section header.
  Elf64_Shdr first;
  std::memcpy(&first, file + header.e_shoff, sizeof first);
  std::uint64_t sectionCount = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  if (sectionCount > (fileSize - header.e_shoff) / sizeof(Elf64_Shdr))
    return fail(path, "section headers out of the file");

  std::uint64_t changed = 0;
  for (std::uint64_t i = 0; i < sectionCount; ++i) {
    Elf64_Shdr section;
    std::memcpy(&section, file + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof section);
    if (section.sh_type != SHT_SYMTAB)
      continue;
    if (section.sh_entsize != sizeof(Elf64_Sym) || !inside(section.sh_offset, section.sh_size, fileSize))
      return fail(path, "malformed symbol table");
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
  if (changed == 0)
    return fail(path, "no hidden symbol defined: not an object of the library");
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: unhide_symbols <relocatable.o>\n");
    return 2;
  }
  const char *path = argv[1];
  int fd = open(path, O_RDWR);
  if (fd < 0)
    return fail(path, std::strerror(errno));
  struct stat status;
  if (fstat(fd, &status) != 0 || status.st_size <= 0) {
    close(fd);
    return fail(path, "cannot size the file");
  }
  auto size = static_cast<std::uint64_t>(status.st_size);
  void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED)
    return fail(path, std::strerror(errno));
  int result = unhide(path, static_cast<unsigned char *>(mapped), size);
  if (munmap(mapped, size) != 0 && result == 0)
    result = fail(path, std::strerror(errno));
  return result;
}
