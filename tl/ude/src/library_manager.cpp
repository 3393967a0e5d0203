/*
 * Chooses a library for a host and fills it on first use. A LibraryManager takes its candidates
 * from a factory, select picks one by the configured name or by usability, and the chosen
 * checker's getLibrary registers the kernels once, under the library's mutex. A missing or
 * unusable choice is not returned to the caller: fail logs it and aborts the process.
 */
#include "kxtl/library_manager.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "kxtl/context.h"

namespace kxtl {

namespace {

[[noreturn]] void fail(const std::string &message) {
  Context::get().critical(message.c_str());
  std::abort();
}

} // namespace

ude::Library *LibraryChecker::getLibrary() const {
  ude::Library *target = library;
  // Fast path without the lock: the acquire pairs with the release store below, so a thread that
  // sees true also sees the finished registration.
  if (target->registered.load(std::memory_order_acquire))
    return target;
  ude::keepLibrariesAtExit();
  std::lock_guard<std::mutex> lock(target->mutex);
  // Another thread may have registered while this one waited for the mutex. The mutex already
  // orders the two, so a relaxed load is enough.
  if (target->registered.load(std::memory_order_relaxed))
    return target;
  // Only presence counts: an empty value disables the library too.
  const std::string variable = std::string("KXTL_DISABLE_") + ude::getDispatchKeyName(target->key) + "_KERNEL";
  // For the key VPU the variable is KXTL_DISABLE_VPU_KERNEL. The function runs with the mutex
  // held, so it must not ask for this same library again.
  if (std::getenv(variable.c_str()) == nullptr && target->registerFunc != nullptr)
    target->registerFunc(target);
  // Set last, so that no thread takes the fast path to a half-filled library. It is set for a
  // disabled library too, which then stays empty even if the variable is removed later.
  target->registered.store(true, std::memory_order_release);
  return target;
}

void LibraryChecker::anchor() {}

const char *LibraryCheckerDefault::name() const { return "default"; }

bool LibraryCheckerDefault::isUsable(const char **reason) const {
  if (reason != nullptr)
    *reason = "";
  return true;
}

void LibraryCheckerDefault::anchor() {}

LibraryManager::LibraryManager(const char *name, std::function<Checkers()> factory) : name(name) {
  Context::get();
  Checkers list = factory();
  if (list.empty())
    fail("Empty library list");
  // Names must be unique because select stops at the first match; a second checker of the same
  // name could not be chosen by name.
  for (std::size_t i = 0; i < list.size(); ++i)
    for (std::size_t j = i + 1; j < list.size(); ++j)
      if (std::strcmp(list[i]->name(), list[j]->name()) == 0)
        fail(fmt::format("Libraries with duplicate name \"{}\" found", list[i]->name()));
  checkers = std::move(list);
}

ude::Library *LibraryManager::select() const {
  Context &context = Context::get();
  const char *wanted = context.getMultiLibName();
  const LibraryChecker *chosen = nullptr;
  // An empty name counts as no choice. A given name is binding: if it is unknown or unusable here,
  // the process ends and no other candidate is tried.
  if (wanted != nullptr && wanted[0] != '\0') {
    for (const auto &checker : checkers)
      if (std::strcmp(checker->name(), wanted) == 0) {
        chosen = checker.get();
        break;
      }
    if (chosen == nullptr)
      fail(fmt::format("Fail to find library with the name of \"{}\" in the LibraryManager with the name of \"{}\"",
                       wanted, name));
    const char *reason = "";
    if (!chosen->isUsable(&reason))
      fail(fmt::format("User selects library \"{}\" in the LibraryManager with the name of \"{}\", but it is not "
                       "usable. Reason: {}",
                       chosen->name(), name, reason != nullptr ? reason : ""));
  } else {
    // Without a name, the factory's order is the preference: the first usable checker wins, and
    // each one passed over is traced with its reason.
    for (const auto &checker : checkers) {
      const char *reason = "";
      if (checker->isUsable(&reason)) {
        chosen = checker.get();
        break;
      }
      context.trace(fmt::format("Not use library \"{}\" in the LibraryManager with the name of \"{}\", Reason: {}",
                                checker->name(), name, reason != nullptr ? reason : "")
                        .c_str());
    }
    if (chosen == nullptr)
      fail(fmt::format("Fail to find a usable library in the LibraryManager with the name of \"{}\"", name));
  }
  context.debug(
      fmt::format("Selected library \"{}\" in the LibraryManager with the name of \"{}\"", chosen->name(), name)
          .c_str());
  // The choice is made again on each call; only the registration behind it happens once.
  return chosen->getLibrary();
}

Dispatcher &Dispatcher::singleton() {
  // Never destroyed, as the context: see Context::get.
  static Dispatcher *dispatcher = new Dispatcher;
  return *dispatcher;
}

} // namespace kxtl
