/*
 * Flattens the kernels of six library handles into one list of records, each described with its
 * library's name.
 */
#include <utility>

#include "call.h"
#include "kxtl/library_manager.h"

namespace sweep {

std::vector<Record> registeredRecords() {
  std::vector<Record> records;
  // The records come out in this order, library by library; a null handle adds none.
  const std::pair<const char *, ude::Library *> libraries[] = {
      {"reference", kxtl::getSliverCHandle()}, {"fast", kxtl::getQvxHandle()}, {"spu", kxtl::getSpuCHandle()},
      {"vpu", kxtl::getVpuCHandle()},          {"dsp", kxtl::getDspCHandle()}, {"external", kxtl::getExternalHandle()}};
  for (const auto &[libraryName, library] : libraries)
    if (library != nullptr)
      for (const auto &kernel : library->kernels)
        records.push_back(describeRecord(*kernel, libraryName));
  return records;
}

} // namespace sweep
