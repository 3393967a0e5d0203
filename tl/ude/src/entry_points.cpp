// The entry points through which hosts reach the kernel libraries.
#include "kxtl/library_manager.h"
#include "libraries.h"

namespace kxtl {

namespace {

// Every manager offers one candidate: the "default" checker over its record.
template <ude::Library *library>
LibraryManager::Checkers defaultCandidate() {
  LibraryManager::Checkers checkers;
  checkers.push_back(std::make_unique<LibraryCheckerDefault>(library));
  return checkers;
}

} // namespace

// Each manager is never destroyed: a host's thread may still ask for its
// library while the process exits.
ude::Library *getSliverCHandle() {
  static const LibraryManager &manager = *new LibraryManager("silverc", defaultCandidate<&ude::silverCLibrary>);
  return manager.select();
}

ude::Library *getSpuCHandle() {
  static const LibraryManager &manager = *new LibraryManager("spu", defaultCandidate<&ude::spuLibrary>);
  return manager.select();
}

ude::Library *getVpuCHandle() {
  static const LibraryManager &manager = *new LibraryManager("vpu", defaultCandidate<&ude::vpuLibrary>);
  return manager.select();
}

ude::Library *getDspCHandle() {
  static const LibraryManager &manager = *new LibraryManager("dsp", defaultCandidate<&ude::dspLibrary>);
  return manager.select();
}

ude::Library *getExternalHandle() {
  static const LibraryManager &manager = *new LibraryManager("external", defaultCandidate<&ude::externalLibrary>);
  return manager.select();
}

ude::Library *getQvxHandle() {
  static const LibraryManager &manager = *new LibraryManager("qvx", defaultCandidate<&ude::qvxLibrary>);
  return manager.select();
}

} // namespace kxtl

extern "C" ude::Library *UDE_LIBRARY_MAIN(std::int64_t *first, std::int64_t *second) {
  *first = 1;
  *second = 0;
  static const kxtl::LibraryManager &manager = *new kxtl::LibraryManager("SILVERC", kxtl::defaultCandidate<&ude::silverCLibrary>);
  return manager.select();
}

// Raise the revision with every change to the Kernel or Library layout, the
// order of the Kernel's virtual operations or the value forms of the invoke.
extern "C" std::int64_t UDE_ABI_CHECK() { return 0x5544450000010000; }
