#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxtl/export.h"
#include "ude/library.h"

namespace kxtl {

// One candidate library of a manager: a name, whether it may be used, and
// the library itself, registered on first hand-out.
class KXTL_EXPORT LibraryChecker {
public:
  explicit LibraryChecker(ude::Library *library) : library(library) {}
  virtual ~LibraryChecker() = default;
  virtual const char *name() const = 0;
  // When the answer is no, *reason may point to a static explanation.
  virtual bool isUsable(const char **reason) const = 0;

  // The library, after its registration has been decided: its register
  // function runs once per process, under the library's mutex, unless
  // "KXTL_DISABLE_<key name>_KERNEL" is in the environment (any value).
  ude::Library *getLibrary() const;
  void anchor();

protected:
  ude::Library *library;
};

// The one candidate every manager of this library offers: "default", always
// usable.
class KXTL_EXPORT LibraryCheckerDefault : public LibraryChecker {
public:
  explicit LibraryCheckerDefault(ude::Library *library) : LibraryChecker(library) {}
  const char *name() const override;
  bool isUsable(const char **reason) const override;
  void anchor();
};

// A named list of candidates in order of preference. select() takes the one
// KXTL_MULTI_LIB_NAME names, or else the first usable one; configuration
// errors are logged at critical level and end the process.
class KXTL_EXPORT LibraryManager {
public:
  using Checkers = std::vector<std::unique_ptr<LibraryChecker>>;

  // name must be static text. The factory is called once; an empty list or
  // two candidates of one name end the process.
  LibraryManager(const char *name, std::function<Checkers()> factory);
  ude::Library *select() const;

private:
  const char *name;
  Checkers checkers;
};

// A process-wide registry that nothing in this library fills or reads.
class KXTL_EXPORT Dispatcher {
public:
  static Dispatcher &singleton();

  std::map<std::string, std::map<std::string, std::vector<std::uint64_t>>> entries;
};

// The handle functions: each returns the library its manager selects.
KXTL_EXPORT ude::Library *getSliverCHandle();
KXTL_EXPORT ude::Library *getSpuCHandle();
KXTL_EXPORT ude::Library *getVpuCHandle();
KXTL_EXPORT ude::Library *getDspCHandle();
KXTL_EXPORT ude::Library *getExternalHandle();
KXTL_EXPORT ude::Library *getQvxHandle();

} // namespace kxtl

extern "C" {
// Writes 1 and 0 into its two words, then returns the reference library.
KXTL_EXPORT ude::Library *UDE_LIBRARY_MAIN(std::int64_t *first, std::int64_t *second);
// The revision of the kernel interface shared with hosts: the record layouts
// and the invoke convention. Changes whenever they change.
KXTL_EXPORT std::int64_t UDE_ABI_CHECK();
}
