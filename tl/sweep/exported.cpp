#include "exported.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "failing_allocation.h"
#include "kxtl/contiguous.h"
#include "kxtl/operand_separation.h"
#include "kxtl/storage.h"
#include "kxtl/view_span.h"

namespace sweep {

namespace {

std::string demangled(const char *symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(symbol);
}

template <typename T> bool readAt(const std::string &bytes, std::uint64_t offset, T &value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
    return false;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return true;
}

} // namespace

namespace {

// The defined function symbols of one symbol table type of an ELF file.
std::vector<std::string> functionSymbols(const std::string &path, std::uint32_t tableType) {
  std::ifstream stream(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header{};
  if (!readAt(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64)
    return {};
  std::vector<std::string> names;
  for (std::uint16_t s = 0; s < header.e_shnum; ++s) {
    Elf64_Shdr section{};
    if (!readAt(bytes, header.e_shoff + std::uint64_t{s} * header.e_shentsize, section) ||
        section.sh_type != tableType || section.sh_entsize != sizeof(Elf64_Sym))
      continue;
    Elf64_Shdr strings{};
    if (!readAt(bytes, header.e_shoff + std::uint64_t{section.sh_link} * header.e_shentsize, strings))
      return {};
    for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol{};
      if (!readAt(bytes, section.sh_offset + at, symbol) || symbol.st_shndx == SHN_UNDEF ||
          ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_name >= strings.sh_size)
        continue;
      const char *name = bytes.data() + strings.sh_offset + symbol.st_name;
      if (std::memchr(name, 0, strings.sh_size - symbol.st_name) == nullptr)
        continue;
      names.push_back(demangled(name));
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

} // namespace

std::vector<std::string> exportedFunctions(const std::string &library) { return functionSymbols(library, SHT_DYNSYM); }

std::vector<std::string> definedFunctions(const std::string &object) { return functionSymbols(object, SHT_SYMTAB); }

namespace {

// The header's code without its comments, string and character literals
// and preprocessor lines, each replaced by a blank.
std::string codeOf(const std::string &text) {
  std::string code;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "//") == 0 || (text[i] == '#' && (i == 0 || text[i - 1] == '\n'))) {
      // A preprocessor line runs on past each backslash at its end.
      const bool directive = text[i] == '#';
      while (i < text.size() && (text[i] != '\n' || (directive && text[i - 1] == '\\')))
        ++i;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i++];
      while (i < text.size() && text[i] != quote)
        i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else {
      code += text[i++];
      continue;
    }
    code += ' ';
  }
  return code;
}

bool identifierCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The identifier that ends just before position end (blanks skipped).
std::string identifierBefore(const std::string &code, std::size_t end) {
  while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1])) != 0)
    --end;
  std::size_t begin = end;
  while (begin > 0 && identifierCharacter(code[begin - 1]))
    --begin;
  return code.substr(begin, end - begin);
}

} // namespace

std::vector<std::string> templateFunctionsDeclared(const std::string &headerText) {
  const std::string code = codeOf(headerText);
  // The scopes open at each brace: a namespace's or class's name, or empty
  // for any other block.
  std::vector<std::string> scopes;
  std::vector<bool> classScopes;
  std::vector<std::string> found;
  // The text of the declaration since the last ';', '{' or '}'.
  std::size_t statement = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '{') {
      const std::string head = code.substr(statement, i - statement);
      std::string name;
      bool isClass = false;
      std::size_t keyword = std::string::npos;
      for (const char *word : {"namespace", "class", "struct"}) {
        const std::size_t at = head.rfind(word);
        if (at != std::string::npos && (keyword == std::string::npos || at > keyword) &&
            (at == 0 || !identifierCharacter(head[at - 1])) && head.find('(') == std::string::npos) {
          keyword = at;
          isClass = word[0] != 'n';
        }
      }
      if (keyword != std::string::npos) {
        // The scope's name: the last identifier before a ':' or the brace,
        // KXTL_EXPORT and a namespace's nested names as written.
        std::string rest = head.substr(keyword);
        const std::size_t blank = rest.find_first_of(" \t\n");
        rest = blank == std::string::npos ? std::string() : rest.substr(blank);
        const std::size_t colon = rest.find(" :");
        const std::size_t end = isClass ? (colon != std::string::npos ? colon : rest.size()) : rest.size();
        name = identifierBefore(rest, end);
        if (!isClass) {
          std::size_t start = rest.find_first_not_of(" \t\n");
          const std::size_t stop = rest.find_last_not_of(" \t\n");
          name = start == std::string::npos ? "" : rest.substr(start, stop - start + 1);
        }
      }
      scopes.push_back(name);
      classScopes.push_back(isClass);
      statement = i + 1;
      continue;
    }
    if (c == '}' || c == ';') {
      if (c == '}' && !scopes.empty()) {
        scopes.pop_back();
        classScopes.pop_back();
      }
      statement = i + 1;
      continue;
    }
    // A template declaration: its parameter list, then the declaration up to
    // its body or its end.
    if (code.compare(i, 8, "template") != 0 || (i > 0 && identifierCharacter(code[i - 1])) ||
        identifierCharacter(code[i + 8]))
      continue;
    std::size_t at = code.find('<', i);
    if (at == std::string::npos)
      break;
    int depth = 0;
    for (; at < code.size(); ++at) {
      depth += code[at] == '<' ? 1 : code[at] == '>' ? -1 : 0;
      if (depth == 0)
        break;
    }
    std::size_t end = at;
    int parentheses = 0;
    while (end < code.size() && !(parentheses == 0 && (code[end] == '{' || code[end] == ';'))) {
      parentheses += code[end] == '(' ? 1 : code[end] == ')' ? -1 : 0;
      ++end;
    }
    const std::string declaration = code.substr(at + 1, end - at - 1);
    const std::size_t open = declaration.find('(');
    const bool deleted =
        declaration.find("= delete") != std::string::npos || declaration.find("=delete") != std::string::npos;
    const bool classTemplate = declaration.find("class ") != std::string::npos && open == std::string::npos;
    if (open == std::string::npos || deleted || classTemplate || declaration.find("struct ") == 0) {
      i = at;
      continue;
    }
    const std::string name = identifierBefore(declaration, open);
    // A member of Tensor itself, or a function with a Tensor parameter (the
    // word, not TensorRef's).
    const bool member = !classScopes.empty() && classScopes.back() && scopes.back() == "Tensor";
    bool takesTensor = false;
    for (std::size_t word = declaration.find("Tensor", open); word != std::string::npos && !takesTensor;
         word = declaration.find("Tensor", word + 1))
      takesTensor = !identifierCharacter(declaration[word - 1]) &&
                    (word + 6 >= declaration.size() || !identifierCharacter(declaration[word + 6]));
    if (!name.empty() && (member || takesTensor)) {
      std::string qualified;
      for (const std::string &scope : scopes)
        if (!scope.empty())
          qualified += scope + "::";
      found.push_back(qualified + name + "<");
    }
    i = at;
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

namespace {

bool isWord(const std::string &code, std::size_t at, const char *word) {
  const std::size_t length = std::strlen(word);
  return code.compare(at, length, word) == 0 && (at == 0 || !identifierCharacter(code[at - 1])) &&
         (at + length >= code.size() || !identifierCharacter(code[at + length]));
}

bool hasWord(const std::string &code, const char *word) {
  for (std::size_t at = code.find(word); at != std::string::npos; at = code.find(word, at + 1))
    if (isWord(code, at, word))
      return true;
  return false;
}

std::string withoutBlanks(const std::string &text) {
  std::string compact;
  for (const char c : text)
    if (std::isspace(static_cast<unsigned char>(c)) == 0)
      compact += c;
  return compact;
}

// The name a declaration statement declares as a function: the identifier
// (or operator) before the last parameter list that only qualifiers
// follow; empty when the statement declares none. A macro invoked without
// a ';' before it may share the statement.
std::string declaredFunctionName(const std::string &statement) {
  std::vector<std::pair<std::size_t, std::size_t>> lists;
  int depth = 0;
  std::size_t open = 0;
  for (std::size_t i = 0; i < statement.size(); ++i) {
    if (statement[i] == '(') {
      if (depth++ == 0)
        open = i;
    } else if (statement[i] == ')' && depth > 0 && --depth == 0) {
      lists.emplace_back(open, i);
    }
  }
  for (auto list = lists.rbegin(); list != lists.rend(); ++list) {
    std::string rest = statement.substr(list->second + 1);
    for (const char *qualifier : {"const", "noexcept", "override", "final", "&&", "&"})
      for (std::size_t at = rest.find(qualifier); at != std::string::npos; at = rest.find(qualifier))
        rest.replace(at, std::strlen(qualifier), " ");
    if (rest.find_first_not_of(" \t\n") != std::string::npos)
      continue;
    std::size_t end = list->first;
    while (end > 0 && std::isspace(static_cast<unsigned char>(statement[end - 1])) != 0)
      --end;
    // An operator: the word, then its symbols or the type it converts to.
    const std::size_t word = statement.rfind("operator", end);
    if (word != std::string::npos && isWord(statement, word, "operator")) {
      const std::string between = statement.substr(word + 8, end - word - 8);
      const std::size_t first = between.find_first_not_of(" \t\n");
      if (first != std::string::npos && between.find_first_of("(;") == std::string::npos)
        return identifierCharacter(between[first])
                   ? "operator " + between.substr(first, between.find_last_not_of(" \t\n") - first + 1)
                   : "operator" + withoutBlanks(between);
    }
    // An initialiser's call declares a variable.
    if (statement.find('=') < list->first)
      return {};
    std::string name = identifierBefore(statement, end);
    // A macro's invocation, by the names macros take.
    if (std::none_of(name.begin(), name.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }))
      return {};
    const std::size_t begin = end - name.size();
    if (begin > 0 && statement[begin - 1] == '~')
      name = "~" + name;
    return name;
  }
  return {};
}

} // namespace

std::vector<std::string> functionsDeclared(const std::string &headerText) {
  const std::string code = codeOf(headerText);
  enum class Scope { space, anonymous, type, typeTemplate, block };
  struct Open {
    Scope scope;
    std::string name;
  };
  std::vector<Open> scopes;
  std::vector<std::string> found;
  std::vector<std::string> seen;
  std::size_t statement = 0;
  int parentheses = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '(' || c == ')') {
      parentheses += c == '(' ? 1 : -1;
      continue;
    }
    // Braces inside a parameter list are a default argument's.
    if (parentheses > 0 || (c != '{' && c != '}' && c != ';'))
      continue;
    const std::string head = code.substr(statement, i - statement);
    statement = i + 1;
    if (c == '}') {
      if (!scopes.empty())
        scopes.pop_back();
      continue;
    }
    const bool enclosedByCode = std::any_of(scopes.begin(), scopes.end(), [](const Open &open) {
      return open.scope == Scope::block || open.scope == Scope::anonymous || open.scope == Scope::typeTemplate;
    });
    if (c == '{') {
      Open open{Scope::block, ""};
      if (hasWord(head, "namespace")) {
        const std::size_t at = head.find("namespace") + 9;
        const std::size_t first = head.find_first_not_of(" \t\n", at);
        const std::size_t last = head.find_last_not_of(" \t\n");
        open = first == std::string::npos || first > last ? Open{Scope::anonymous, ""}
                                                          : Open{Scope::space, head.substr(first, last - first + 1)};
      } else if (hasWord(head, "extern") && head.find('(') == std::string::npos) {
        // extern "C" (its literal blanked): the names keep their scope.
        open = Open{Scope::space, ""};
      } else if ((hasWord(head, "class") || hasWord(head, "struct") || hasWord(head, "union")) &&
                 !hasWord(head, "enum") && head.find('(') == std::string::npos) {
        const std::size_t colon = head.find(" :");
        const std::size_t end = colon != std::string::npos ? colon : head.size();
        open = Open{hasWord(head, "template") ? Scope::typeTemplate : Scope::type, identifierBefore(head, end)};
      }
      scopes.push_back(open);
      continue;
    }
    // A declaration that ends at ';' in a namespace or a class.
    if (enclosedByCode)
      continue;
    const bool inClass = !scopes.empty() && scopes.back().scope == Scope::type;
    bool skipped = false;
    for (const char *word : {"using", "typedef", "friend", "template", "static_assert", "return", "operator\"\""})
      skipped = skipped || hasWord(head, word);
    if (!inClass)
      skipped = skipped || hasWord(head, "static") || hasWord(head, "inline") || hasWord(head, "constexpr");
    const std::string compact = withoutBlanks(head);
    for (const char *tail : {"=delete", "=default", "=0"})
      skipped = skipped || (compact.size() >= std::strlen(tail) &&
                            compact.compare(compact.size() - std::strlen(tail), std::string::npos, tail) == 0);
    if (skipped)
      continue;
    const std::string name = declaredFunctionName(head);
    if (name.empty())
      continue;
    std::string qualified;
    for (const Open &open : scopes)
      if (!open.name.empty())
        qualified += open.name + "::";
    qualified += name;
    // The same declaration twice (a forward one and its repeat) is one.
    const std::string key = qualified + "|" + compact.substr(compact.find(withoutBlanks(name)));
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      continue;
    seen.push_back(key);
    found.push_back(qualified);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::pair<std::string, std::string>> preprocessedFiles(const std::string &output) {
  std::vector<std::pair<std::string, std::string>> files;
  std::map<std::string, std::size_t> at;
  std::string *current = nullptr;
  std::size_t begin = 0;
  while (begin < output.size()) {
    std::size_t end = output.find('\n', begin);
    if (end == std::string::npos)
      end = output.size();
    const std::string line = output.substr(begin, end - begin);
    begin = end + 1;
    // "# <line> "<path>" <flags>"
    if (line.size() > 2 && line[0] == '#' && line[1] == ' ' && std::isdigit(static_cast<unsigned char>(line[2]))) {
      const std::size_t open = line.find('"');
      const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
      if (close == std::string::npos)
        continue;
      const std::string path = line.substr(open + 1, close - open - 1);
      auto [found, added] = at.emplace(path, files.size());
      if (added)
        files.emplace_back(path, std::string());
      current = &files[found->second].second;
      continue;
    }
    if (current == nullptr)
      continue;
    // __attribute__((...)), balanced, becomes a blank.
    std::string text;
    for (std::size_t i = 0; i < line.size();) {
      if (line.compare(i, 13, "__attribute__") == 0) {
        std::size_t j = line.find_first_not_of(' ', i + 13);
        if (j != std::string::npos && line[j] == '(') {
          int depth = 0;
          for (; j < line.size(); ++j) {
            depth += line[j] == '(' ? 1 : line[j] == ')' ? -1 : 0;
            if (depth == 0)
              break;
          }
          i = j + 1;
          text += ' ';
          continue;
        }
      }
      text += line[i++];
    }
    *current += text + "\n";
  }
  return files;
}

std::string qualifiedFunctionName(const std::string &name) {
  const std::size_t start = functionNameStart(name);
  std::size_t open = name.find('(', start);
  // An operator's own parentheses: "operator()(...)".
  if (open != std::string::npos && open >= 8 && name.compare(open - 8, 8, "operator") == 0 &&
      name.compare(open, 2, "()") == 0)
    open = name.find('(', open + 2);
  std::string qualified = name.substr(start, open == std::string::npos ? std::string::npos : open - start);
  for (std::size_t tag = qualified.find("[abi:"); tag != std::string::npos; tag = qualified.find("[abi:")) {
    const std::size_t close = qualified.find(']', tag);
    qualified.erase(tag, close == std::string::npos ? std::string::npos : close - tag + 1);
  }
  return qualified;
}

std::string functionName(const void *function) {
  Dl_info where{};
  if (function == nullptr || dladdr(function, &where) == 0 || where.dli_sname == nullptr ||
      where.dli_saddr != function)
    return {};
  return demangled(where.dli_sname);
}

std::size_t functionNameStart(const std::string &name) {
  const std::size_t open = name.find('(');
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i < open && i < name.size(); ++i) {
    if (name[i] == '<')
      ++depth;
    else if (name[i] == '>')
      --depth;
    else if (name[i] == ' ' && depth == 0)
      start = i + 1;
  }
  return start;
}

bool takesTensors(const std::string &name) {
  // Free functions of the library's namespaces and members of its types
  // alike: a Tensor among the parameters, or a member of Tensor itself,
  // which works on the record it is called on. A template's demangled name
  // begins with its return type: the function's own name follows the last
  // space outside angle brackets.
  const std::size_t open = name.find('(');
  if (open == std::string::npos)
    return false;
  const std::size_t start = functionNameStart(name);
  if (name.compare(start, 6, "kxtl::") != 0)
    return false;
  if (name.compare(start, 14, "kxtl::Tensor::") == 0)
    return true;
  // The type by its whole name: a TensorRef holds no record to check, a
  // TensorType the arrays its printer reads.
  for (const std::string type : {"kxtl::Tensor", "kxtl::TensorType"})
    for (std::size_t at = name.find(type, open); at != std::string::npos; at = name.find(type, at + 1))
      if (at + type.size() == name.size() || !identifierCharacter(name[at + type.size()]))
        return true;
  return false;
}

namespace {

using kxtl::LogicalResult;
using kxtl::Storage;
using kxtl::Tensor;

// What a call in a child gave: its result and every output's Storage bytes,
// or why the child ended otherwise.
struct Outcome {
  bool succeeded = false;
  std::string message;
  std::vector<std::string> outputs;
  std::string stopped;
};

void writeAll(int fd, const std::string &text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0)
      return;
    written += static_cast<std::size_t>(n);
  }
}

std::string framed(const std::string &text) {
  const std::uint64_t length = text.size();
  return std::string(reinterpret_cast<const char *>(&length), sizeof length) + text;
}

bool unframe(const std::string &bytes, std::size_t &at, std::string &text) {
  std::uint64_t length = 0;
  if (!readAt(bytes, at, length) || bytes.size() - at - sizeof length < length)
    return false;
  text = bytes.substr(at + sizeof length, length);
  at += sizeof length + length;
  return true;
}

// Everything a child writes on its pipe until it closes it; the pipe's
// reading end is closed.
std::string readReply(int fd) {
  std::string reply;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0)
      break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

Outcome inChild(const ExportedCall &call, std::vector<Tensor> tensors) {
  int fds[2];
  Outcome outcome;
  if (::pipe(fds) != 0) {
    outcome.stopped = "no pipe";
    return outcome;
  }
  // The child's exit must not print the parent's buffered lines again.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::alarm(60);
    const LogicalResult result = call.call(tensors);
    std::string reply = framed(result.succeeded ? "1" : "0") + framed(result.message);
    for (std::size_t o = 0; o < call.outputs && o < tensors.size(); ++o) {
      const Tensor &output = tensors[o];
      reply += framed(kxtl::storageHasBytes(output)
                          ? std::string(static_cast<const char *>(output.storage->data), output.storage->size)
                          : std::string());
    }
    writeAll(fds[1], reply);
    ::_exit(0);
  }
  ::close(fds[1]);
  const std::string reply = readReply(fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    outcome.stopped = "no child";
    return outcome;
  }
  if (WIFSIGNALED(status)) {
    outcome.stopped = fmt::format("stopped by signal {}", WTERMSIG(status));
    return outcome;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    outcome.stopped = fmt::format("exited with {} (a sanitizer report above)", WEXITSTATUS(status));
    return outcome;
  }
  std::size_t at = 0;
  std::string flag;
  if (!unframe(reply, at, flag) || !unframe(reply, at, outcome.message)) {
    outcome.stopped = "no reply";
    return outcome;
  }
  outcome.succeeded = flag == "1";
  for (std::string output; unframe(reply, at, output);)
    outcome.outputs.push_back(output);
  return outcome;
}

// A Storage of its own holding a copy of the tensor's bytes, size bytes long
// and the copy starting at shift.
std::shared_ptr<Storage> copiedStorage(const Tensor &tensor, std::uint64_t size, std::uint64_t shift) {
  std::shared_ptr<Storage> storage = Storage::createUninit(size, kxtl::hostDevice, 0);
  std::memset(storage->data, 0x5a, size);
  std::memcpy(static_cast<char *>(storage->data) + shift, tensor.storage->data,
              std::min<std::uint64_t>(tensor.storage->size, size - shift));
  return storage;
}

bool hasElements(const Tensor &tensor) {
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] < 1)
      return false;
  return true;
}

// The same elements' bytes addressed last to first: each stride negated and
// the first element moved to the last one's place.
void reverseView(Tensor &t) {
  for (std::int64_t a = 0; a < t.rank; ++a) {
    if (t.shape[a] > 1)
      t.offset += (t.shape[a] - 1) * t.strides[a];
    t.strides[a] = -t.strides[a];
  }
}

// A hostile view of one tensor: its change, and the refusal it must get
// (empty: any refusal; none: any result but a crash).
struct Hostile {
  std::string what;
  std::function<void(Tensor &)> change;
  std::string expected;
  bool anyResult = false;
};

std::vector<Hostile> hostileViews(const Tensor &tensor, std::size_t position, bool output, bool optional,
                                  bool replaced) {
  const std::string prefix = output ? kxtl::outputRefusalPrefix : kxtl::inputRefusalPrefix;
  const std::string rankText = prefix + kxtl::conversionFailureText(position, "Tensor", "invalid");
  const std::uint64_t bytes = tensor.storage->size;
  const std::string bytesText = prefix + kxtl::unfitViewText(position, bytes);
  const std::int64_t width = tensor.getElementByteWidth();
  std::vector<Hostile> views;
  for (const std::int64_t rank : {std::int64_t{-1}, std::int64_t{12}, std::int64_t{1} << 31})
    views.push_back({fmt::format("rank {}", rank), [rank](Tensor &t) { t.rank = rank; }, rankText});
  if (width >= 1) {
    views.push_back({"extents past its bytes",
                     [width, bytes](Tensor &t) {
                       t.rank = std::max<std::int64_t>(t.rank, 1);
                       for (std::int64_t i = 0; i < t.rank; ++i) {
                         t.shape[i] = 1;
                         t.strides[i] = width;
                       }
                       t.offset = 0;
                       t.shape[0] = static_cast<long>(bytes) / width + 1;
                     },
                     bytesText});
    views.push_back({"a stride of 2^62",
                     [width](Tensor &t) {
                       t.rank = std::max<std::int64_t>(t.rank, 1);
                       for (std::int64_t i = 0; i < t.rank; ++i) {
                         t.shape[i] = 1;
                         t.strides[i] = width;
                       }
                       t.offset = 0;
                       t.shape[t.rank - 1] = 2;
                       t.strides[t.rank - 1] = std::int64_t{1} << 62;
                     },
                     bytesText});
    views.push_back({"its first element past the end",
                     [bytes](Tensor &t) {
                       for (std::int64_t i = 0; i < t.rank; ++i)
                         t.shape[i] = std::max<long>(t.shape[i], 1);
                       t.offset = static_cast<std::int64_t>(bytes);
                     },
                     bytesText});
  }
  // Elements over no bytes: refused, or taken as an absent tensor where
  // the function may be given one.
  if (hasElements(tensor)) {
    views.push_back({"a Storage without data", [](Tensor &t) { t.storage = Storage::createUninit(0, kxtl::hostDevice, 0); },
                     "", optional || replaced});
    views.push_back({"no Storage", [](Tensor &t) { t.storage = nullptr; }, "", optional || replaced});
    views.push_back({"a null buffer of its byte count",
                     [bytes](Tensor &t) {
                       t.storage = std::make_shared<Storage>(nullptr, bytes, kxtl::hostDevice, 0, true, false);
                     },
                     "", optional || replaced});
  }
  if (width > 1)
    views.push_back({"odd bytes",
                     [bytes](Tensor &t) {
                       t.storage = copiedStorage(t, bytes + 1, 1);
                       t.offset += 1;
                     },
                     "", true});
  if (tensor.rank >= 1) {
    views.push_back({"a negative extent", [](Tensor &t) { t.shape[0] = -1; }, "", replaced});
    if (tensor.rank >= 2) {
      views.push_back({"a negative last extent", [](Tensor &t) { t.shape[t.rank - 1] = -1; }, "", replaced});
      // Behind a first axis whose reach passes 64 bits.
      views.push_back({"a negative last extent behind a stride of 2^62",
                       [](Tensor &t) {
                         t.shape[0] = std::max<long>(t.shape[0], 2);
                         t.strides[0] = std::int64_t{1} << 62;
                         t.shape[t.rank - 1] = -1;
                       },
                       "", replaced});
    }
    views.push_back({"an extent of 0", [](Tensor &t) { t.shape[0] = 0; }, "", true});
  }
  // A first extent of -2^31 behind a stride of 2^32: the reach of its
  // magnitude fits in 64 bits, its own passes them only through its sign. An
  // input's extent is refused as below 0, an output's room as past its
  // bytes, each in the record's text.
  if (tensor.rank >= 1 && width >= 1) {
    const auto change = [](Tensor &t) {
      t.shape[0] = -(long{1} << 31);
      t.strides[0] = long{1} << 32;
    };
    Tensor changed = tensor;
    change(changed);
    const std::string text = prefix + (output ? kxtl::dynamicRoomViewText(position, changed)
                                              : kxtl::negativeExtentViewText(position, changed.getShape()));
    views.push_back(
        {"a negative extent whose reach passes 64 bits only through its sign", change, replaced ? "" : text, replaced});
  }
  // The same bytes read backwards: a view any caller may give.
  if (tensor.rank >= 1 && width >= 1 && hasElements(tensor))
    views.push_back({"its strides reversed", [](Tensor &t) { reverseView(t); }, "", true});
  return views;
}

// The bytes of each element a view addresses, in row-major order of its
// indices, out of a copy of its storage's bytes.
std::string elementBytes(const Tensor &view, const std::string &storage) {
  const std::int64_t width = view.getElementByteWidth();
  std::string bytes;
  if (!hasElements(view) || width < 1)
    return bytes;
  std::vector<std::int64_t> index(static_cast<std::size_t>(view.rank), 0);
  for (;;) {
    std::int64_t at = view.offset;
    for (std::int64_t a = 0; a < view.rank; ++a)
      at += index[static_cast<std::size_t>(a)] * view.strides[a];
    if (at < 0 || static_cast<std::uint64_t>(at + width) > storage.size())
      return "out of its storage";
    bytes.append(storage, static_cast<std::size_t>(at), static_cast<std::size_t>(width));
    std::int64_t a = view.rank - 1;
    for (; a >= 0; --a) {
      auto &i = index[static_cast<std::size_t>(a)];
      if (++i < view.shape[a])
        break;
      i = 0;
    }
    if (a < 0)
      return bytes;
  }
}

// The ways an output is laid over an input's bytes, beside the separate
// buffers the same call takes: one buffer seen through a second Storage,
// the output an element or a row to either side, read backwards, and the
// two interleaved. Each starts from packed base views.
struct Overlay {
  std::string what;
  // Where the output's first element lies from the input's, in bytes.
  std::int64_t outputOffset = 0;
  bool reversed = false;
  bool interleaved = false;
  bool secondStorage = false;
};

std::vector<Overlay> overlays(const Tensor &output, const Tensor &input) {
  const std::int64_t width = output.getElementByteWidth();
  std::vector<std::pair<std::string, std::int64_t>> shifts{{"one element after it", width},
                                                           {"one element before it", -width}};
  // A row of the output's and a row of the input's: a reduction's output
  // row is shorter than the row it reads.
  auto rowOf = [](const Tensor &t) {
    return t.rank >= 2 && t.shape[t.rank - 1] > 1 ? t.shape[t.rank - 1] * t.getElementByteWidth() : 0;
  };
  if (const std::int64_t row = rowOf(output); row != 0) {
    shifts.push_back({"a row after it", row});
    shifts.push_back({"a row before it", -row});
  }
  if (const std::int64_t row = rowOf(input); row != 0 && row != rowOf(output)) {
    shifts.push_back({"an input row after it", row});
    shifts.push_back({"an input row before it", -row});
  }
  std::vector<Overlay> laid{{"in a second Storage of its buffer", 0, false, false, true}};
  for (const auto &[what, offset] : shifts) {
    laid.push_back({what, offset});
    laid.push_back({what + " in a second Storage", offset, false, false, true});
  }
  laid.push_back({"read backwards over it", 0, true});
  if (width == input.getElementByteWidth())
    laid.push_back({"interleaved with it", width, false, true});
  return laid;
}

// The output and the input of an overlay over a buffer of their own (shared,
// or each over a copy of the same starting bytes), packed base views.
void layOver(const Overlay &overlay, Tensor &output, Tensor &input, bool shared) {
  const std::int64_t inWidth = input.getElementByteWidth();
  const std::int64_t outWidth = output.getElementByteWidth();
  const std::int64_t spread = overlay.interleaved ? 2 : 1;
  const std::uint64_t inBytes = input.storage->size, outBytes = output.storage->size;
  // Room on each side for the shifts, rounded so that the input starts as
  // aligned as in the base call.
  const std::int64_t margin = static_cast<std::int64_t>((std::max(inBytes, outBytes) + 63) / 64 * 64);
  const std::uint64_t size = static_cast<std::uint64_t>(margin) * 2 + std::max(inBytes, outBytes) * spread;
  std::shared_ptr<Storage> buffer = Storage::createUninit(size, kxtl::hostDevice, 0);
  std::memset(buffer->data, 0x5a, size);
  // The input's elements in order, spread apart when interleaved.
  const std::string given(static_cast<const char *>(input.storage->data), inBytes);
  const std::string elements = elementBytes(input, given);
  for (std::size_t k = 0; k * static_cast<std::size_t>(inWidth) < elements.size(); ++k)
    std::memcpy(static_cast<char *>(buffer->data) + margin + static_cast<std::int64_t>(k) * inWidth * spread,
                elements.data() + k * static_cast<std::size_t>(inWidth), static_cast<std::size_t>(inWidth));
  auto repack = [spread](Tensor &t, std::int64_t offset, std::int64_t width) {
    std::int64_t stride = width * spread;
    for (std::int64_t a = t.rank - 1; a >= 0; --a) {
      t.strides[a] = stride;
      stride *= std::max<std::int64_t>(t.shape[a], 1);
    }
    t.offset = offset;
  };
  repack(input, margin, inWidth);
  repack(output, margin + overlay.outputOffset, outWidth);
  if (overlay.reversed)
    reverseView(output);
  if (shared) {
    input.storage = buffer;
    output.storage = overlay.secondStorage
                         ? Storage::createExternal(
                               ude::MutableArrayRef<char>(static_cast<char *>(buffer->data), buffer->size),
                               kxtl::hostDevice, 0)
                         : buffer;
    return;
  }
  input.storage = buffer;
  output.storage = Storage::createUninit(size, kxtl::hostDevice, 0);
  std::memcpy(output.storage->data, buffer->data, size);
}

// Every output's Storage bytes, or none for an output without.
std::vector<std::string> storageBytes(const std::vector<Tensor> &tensors, std::size_t outputs) {
  std::vector<std::string> bytes;
  for (std::size_t o = 0; o < outputs && o < tensors.size(); ++o)
    bytes.push_back(kxtl::storageHasBytes(tensors[o])
                        ? std::string(static_cast<const char *>(tensors[o].storage->data), tensors[o].storage->size)
                        : std::string());
  return bytes;
}

// The view with a gap of one element after each of its elements, over a
// Storage of its own holding the same elements (the gaps 0x5a).
void gapView(Tensor &t) {
  const std::int64_t width = t.getElementByteWidth();
  if (!hasElements(t) || t.rank == 0 || width < 1)
    return;
  const Tensor packed = kxtl::toContiguous(t);
  std::int64_t stride = 2 * width;
  for (std::int64_t a = t.rank; a-- > 0;) {
    t.strides[a] = stride;
    stride *= t.shape[a];
  }
  t.offset = 0;
  t.storage = Storage::createUninit(static_cast<std::uint64_t>(stride), kxtl::hostDevice, 0);
  std::memset(t.storage->data, 0x5a, t.storage->size);
  t.fill(packed, std::vector<long>(static_cast<std::size_t>(t.rank), 0),
         std::vector<long>(static_cast<std::size_t>(t.rank), 1));
}

// In one child: the call counted, then made once with each of its
// allocations failing, its tensors made afresh each time. A failure (a
// status or an exception) must leave every output's bytes as given; a
// success all the same must give what the call gives with nothing failing.
std::vector<std::string> failingAllocationFaults(const ExportedCall &call,
                                                 const std::function<std::vector<Tensor>()> &make,
                                                 const std::string &what, std::size_t &failingCalls) {
  int fds[2];
  if (::pipe(fds) != 0)
    return {what + ": no pipe"};
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::alarm(120);
    std::string reply;
    long made = 0;
    std::vector<std::string> whole;
    {
      std::vector<Tensor> tensors = make();
      bool succeeded = false;
      try {
        const AllocationWindow window(0);
        succeeded = call.call(tensors).succeeded;
        made = window.counted();
      } catch (const std::exception &) {
        succeeded = false;
      }
      whole = storageBytes(tensors, call.outputs);
      if (!succeeded)
        made = 0;
    }
    for (long failing = 1; failing <= made; ++failing) {
      std::vector<Tensor> tensors = make();
      const std::vector<std::string> given = storageBytes(tensors, call.outputs);
      bool succeeded = false;
      std::string thrown;
      try {
        const AllocationWindow window(failing);
        succeeded = call.call(tensors).succeeded;
      } catch (const std::exception &error) {
        thrown = error.what();
      }
      reply += framed("A");
      const std::vector<std::string> after = storageBytes(tensors, call.outputs);
      if (succeeded && after != whole)
        reply += framed(fmt::format("{}: allocation {} of {} failing: success unlike the call's with nothing "
                                    "failing",
                                    what, failing, made));
      else if (!succeeded && after != given)
        reply += framed(fmt::format("{}: allocation {} of {} failing: {} that changed an output", what, failing,
                                    made, thrown.empty() ? "refusal" : "exception (" + thrown + ")"));
    }
    writeAll(fds[1], reply);
    ::_exit(0);
  }
  ::close(fds[1]);
  const std::string reply = readReply(fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child)
    return {what + ": no child"};
  std::vector<std::string> faults;
  std::size_t at = 0;
  for (std::string line; unframe(reply, at, line);) {
    if (line == "A")
      ++failingCalls;
    else
      faults.push_back(line);
  }
  if (WIFSIGNALED(status))
    faults.push_back(fmt::format("{}: with allocations failing, stopped by signal {}", what, WTERMSIG(status)));
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    faults.push_back(fmt::format("{}: with allocations failing, exited with {} (a sanitizer report above)", what,
                                 WEXITSTATUS(status)));
  return faults;
}

} // namespace

std::vector<std::string> sweepExportedCall(const ExportedCall &call, const std::string &name,
                                           std::size_t *failingCalls) {
  std::vector<std::string> faults;
  const std::vector<Tensor> base = call.tensors();
  const Outcome given = inChild(call, base);
  if (!given.stopped.empty() || !given.succeeded) {
    faults.push_back(fmt::format("{}: base call {}", name, given.stopped.empty() ? "refused: " + given.message
                                                                                  : given.stopped));
    return faults;
  }
  for (std::size_t k = 0; k < base.size(); ++k) {
    if (!kxtl::storageHasBytes(base[k]))
      continue;
    const bool output = k < call.outputs;
    const std::size_t position = output ? k : k - call.outputs + call.firstInput;
    const bool optional = std::find(call.optional.begin(), call.optional.end(), k) != call.optional.end();
    const bool replaced = std::find(call.replaced.begin(), call.replaced.end(), k) != call.replaced.end();
    for (const Hostile &hostile : hostileViews(base[k], position, output, optional, replaced)) {
      std::vector<Tensor> tensors = call.tensors();
      hostile.change(tensors[k]);
      const Outcome got = inChild(call, tensors);
      const std::string tensor = fmt::format("{} {} with {}", output ? "output" : "input", position, hostile.what);
      if (!got.stopped.empty())
        faults.push_back(fmt::format("{}: {}: {}", name, tensor, got.stopped));
      else if (hostile.anyResult)
        continue;
      else if (got.succeeded)
        faults.push_back(fmt::format("{}: {}: success", name, tensor));
      else if (!hostile.expected.empty() && got.message != hostile.expected)
        faults.push_back(fmt::format("{}: {}: refusal unlike the record's: {} (the record: {})", name, tensor,
                                     got.message, hostile.expected));
    }
  }
  // Each output over each input's bytes, a copy of them, beside the same
  // call over separate buffers that start as those bytes.
  for (std::size_t o = 0; o < call.outputs; ++o)
    for (std::size_t i = call.outputs; i < base.size(); ++i) {
      if (!kxtl::storageHasBytes(base[i]) || !kxtl::storageHasBytes(base[o]))
        continue;
      std::vector<Tensor> shared = call.tensors();
      shared[i].storage = copiedStorage(shared[i], shared[i].storage->size, 0);
      shared[o].storage = shared[i].storage;
      if (!kxtl::viewFitsStorage(shared[o]))
        continue;
      std::vector<Tensor> separate = call.tensors();
      separate[o].storage = copiedStorage(separate[i], separate[i].storage->size, 0);
      const Outcome apart = inChild(call, separate);
      const Outcome over = inChild(call, shared);
      const std::string what = fmt::format("output {} over input {}", o, i - call.outputs);
      if (!over.stopped.empty())
        faults.push_back(fmt::format("{}: {}: {}", name, what, over.stopped));
      else if (over.succeeded && apart.succeeded && over.outputs != apart.outputs)
        faults.push_back(fmt::format("{}: {}: success unlike separate buffers'", name, what));
    }
  // Each output laid over each input in the other ways: a refusal, or what
  // separate buffers holding the same bytes give, element for element.
  for (std::size_t o = 0; o < call.outputs; ++o)
    for (std::size_t i = call.outputs; i < base.size(); ++i) {
      if (!kxtl::storageHasBytes(base[i]) || !kxtl::storageHasBytes(base[o]) || !hasElements(base[o]) ||
          !hasElements(base[i]))
        continue;
      for (const Overlay &overlay : overlays(base[o], base[i])) {
        std::vector<Tensor> shared = call.tensors();
        std::vector<Tensor> separate = call.tensors();
        layOver(overlay, shared[o], shared[i], true);
        layOver(overlay, separate[o], separate[i], false);
        const Outcome over = inChild(call, shared);
        const std::string what = fmt::format("output {} {} (input {})", o, overlay.what, i - call.outputs);
        if (!over.stopped.empty()) {
          faults.push_back(fmt::format("{}: {}: {}", name, what, over.stopped));
          continue;
        }
        if (!over.succeeded)
          continue;
        const Outcome apart = inChild(call, separate);
        if (!apart.stopped.empty()) {
          faults.push_back(fmt::format("{}: {} over separate buffers: {}", name, what, apart.stopped));
          continue;
        }
        if (!apart.succeeded)
          continue;
        // Every output, not only the one laid over the input: another one
        // may be computed from the input's overwritten bytes.
        for (std::size_t p = 0; p < call.outputs; ++p)
          if (over.outputs.size() <= p || apart.outputs.size() <= p ||
              elementBytes(shared[p], over.outputs[p]) != elementBytes(separate[p], apart.outputs[p])) {
            faults.push_back(fmt::format("{}: {}: success unlike separate buffers' (output {})", name, what, p));
            break;
          }
      }
    }
  // With each allocation failing in turn: the outputs as given, gapped, and
  // each over each input's very view.
  std::size_t failing = 0;
  auto addFaults = [&faults](std::vector<std::string> found) {
    faults.insert(faults.end(), found.begin(), found.end());
  };
  addFaults(failingAllocationFaults(call, call.tensors, name + ": outputs as given", failing));
  addFaults(failingAllocationFaults(
      call,
      [&call] {
        std::vector<Tensor> tensors = call.tensors();
        for (std::size_t o = 0; o < call.outputs && o < tensors.size(); ++o)
          if (kxtl::storageHasBytes(tensors[o]))
            gapView(tensors[o]);
        return tensors;
      },
      name + ": outputs gapped", failing));
  for (std::size_t o = 0; o < call.outputs; ++o)
    for (std::size_t i = call.outputs; i < base.size(); ++i) {
      if (!kxtl::storageHasBytes(base[i]) || !kxtl::storageHasBytes(base[o]))
        continue;
      std::vector<Tensor> probe = call.tensors();
      probe[o].storage = probe[i].storage;
      if (!kxtl::viewFitsStorage(probe[o]))
        continue;
      addFaults(failingAllocationFaults(
          call,
          [&call, o, i] {
            std::vector<Tensor> tensors = call.tensors();
            tensors[i].storage = copiedStorage(tensors[i], tensors[i].storage->size, 0);
            tensors[o].storage = tensors[i].storage;
            return tensors;
          },
          fmt::format("{}: output {} over input {}", name, o, i - call.outputs), failing));
    }
  if (failingCalls != nullptr)
    *failingCalls += failing;
  return faults;
}

} // namespace sweep
