#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/export.h"
#include "ude/array_ref.h"
#include "ude/dispatch_key.h"
#include "ude/invoke_result.h"
#include "ude/value.h"

namespace ude {

// A registered kernel as a host sees it. Hosts read the fields directly and
// call the two invoke operations through the virtual table, so the field
// order (62 words with the table pointer) and the order of the virtual
// operations are part of the interface that UDE_ABI_CHECK stands for.
// Records are built by registration only, belong to their library until
// process exit and are never changed after registration.
class KXTL_EXPORT Kernel {
public:
  static constexpr std::size_t maxOutputs = 5;
  static constexpr std::size_t maxInputs = 40;
  // Functions are kept untyped; each record's own class calls them by its
  // signatures.
  using FunctionPointer = void (*)();

  // Does nothing; first in every record's virtual table.
  virtual void anchor();
  virtual ~Kernel();

  // outputs and inputs are the host's lists of value pointers with their
  // lengths. A list shorter than the called function's outputs or inputs is
  // refused, naming both counts; of a longer one only the declared entries
  // are read. The message of the result is the caller's.
  virtual InvokeResult invokeConfig(ArrayRef<Value *> outputs, ArrayRef<Value *> inputs) const noexcept = 0;
  virtual InvokeResult invokeImpl(ArrayRef<Value *> outputs, ArrayRef<Value *> inputs) const noexcept = 0;

  const char *name = nullptr;
  std::uint64_t reserved0 = 0;
  // Device source text of device kernels; null for kernels over kxtl::Tensor.
  const char *deviceSource = nullptr;
  TypeTag outputTags[maxOutputs] = {};
  TypeTag inputTags[maxInputs] = {};
  std::uint64_t reserved1 = 0;
  // Where the registering library is declared.
  const char *file = nullptr;
  std::uint64_t line = 0;
  DispatchKey dispatchKey = DispatchKey::REFERENCE;
  // Always empty; released with the record.
  std::vector<std::uint64_t> reservedList;
  FunctionPointer impl = nullptr;
  // Null for a kernel registered with an implementation only.
  FunctionPointer config = nullptr;
  std::uint64_t numOutputs = 0;
  std::uint64_t numInputs = 0;
  std::uint64_t reserved2[2] = {};

protected:
  Kernel() = default;
  Kernel(const Kernel &) = delete;
  Kernel &operator=(const Kernel &) = delete;
};

static_assert(sizeof(Kernel) == 62 * sizeof(std::uint64_t), "hosts read the record as 62 words");

// "kernel ": the start of every call-failure message.
std::string kernelMessagePrefix();

} // namespace ude
