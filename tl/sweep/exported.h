#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The tensor library's export table as the list of what is swept: each
// exported function is reached by a record (and so by tl_sweep_direct's
// direct calls), has a direct sweep of its own below, or is excluded for a
// reason.
namespace sweep {

// The demangled names of the functions a shared library exports (its
// defined dynamic function symbols); empty when the file cannot be read.
std::vector<std::string> exportedFunctions(const std::string &library);
// The demangled names of the functions an object file defines (its symbol
// table's), sorted; empty when the file cannot be read.
std::vector<std::string> definedFunctions(const std::string &object);
// The function templates a header declares, with a body or without (not
// deleted), that are members of Tensor or take a Tensor, each named as its
// namespaces and classes qualify it and ended with '<'
// ("kxtl::Tensor::getData<"): what the export table needs instantiated.
std::vector<std::string> templateFunctionsDeclared(const std::string &headerText);
// The functions a header declares without a body (neither deleted,
// defaulted nor pure, no template, no friend, nothing of internal linkage,
// no member of a class template), each named as its namespaces and classes
// qualify it ("kxtl::findNonPositiveDim"), once per declaration: each needs
// a definition a program that includes the header can link with.
std::vector<std::string> functionsDeclared(const std::string &headerText);
// The preprocessor's output (with its line markers) split by the file each
// line comes from, by path: each header's own text as the compiler reads
// it, its macros expanded and its includes left out, without the
// attributes that its export macros become.
std::vector<std::pair<std::string, std::string>> preprocessedFiles(const std::string &output);
// The qualified name of a demangled function, without its parameters, a
// template's return type or an ABI tag ("kxtl::formatMismatchGrid").
std::string qualifiedFunctionName(const std::string &name);
// The position in a demangled function name where the function's own
// qualified name begins (after a template's return type).
std::size_t functionNameStart(const std::string &name);
// The demangled name of the function at that address; empty when no symbol
// starts there.
std::string functionName(const void *function);

// An exported function that no record calls, with a base call it takes:
// its tensors (outputs first, each with bytes) and the call over them.
struct ExportedCall {
  const void *function = nullptr;
  std::size_t outputs = 0;
  std::function<std::vector<kxtl::Tensor>()> tensors;
  std::function<kxtl::LogicalResult(std::vector<kxtl::Tensor> &)> call;
  // Tensors the function may be given without data (an absent bias).
  std::vector<std::size_t> optional = {};
  // The position of the first tensor input among the parameters a record
  // would take (a count or checksum before it).
  std::size_t firstInput = 0;
  // Outputs the function replaces by a tensor of its own when they hold
  // too few elements: any view of theirs without bytes may be taken so.
  std::vector<std::size_t> replaced = {};
};
std::vector<ExportedCall> exportedCalls();

// Exported functions no sweep calls: each its whole demangled name, and
// why.
struct ExportExclusion {
  std::string function;
  std::string reason;
};
std::vector<ExportExclusion> exportExclusions();

// Whether the demangled name is one of the library's functions a sweep
// must account for: in one of its namespaces (a member of one of its types
// too), taking a tensor.
bool takesTensors(const std::string &name);

// The base call, then each tensor in turn given each hostile view (ranks
// -1, 12 and 2^31, views past its Storage, a Storage without data, none,
// odd bytes, a negative extent, an extent of 0, its strides reversed) and
// each output over each input (the very view, in a second Storage of its
// buffer, an element or a row to either side, read backwards, interleaved),
// each in a child process; then the call with each of its allocations
// failing in turn, its outputs packed, gapped and over each input's very
// view, which a failure must leave as given: the faults found, one line
// each. The calls made with an allocation failing are added to
// failingCalls.
std::vector<std::string> sweepExportedCall(const ExportedCall &call, const std::string &name,
                                           std::size_t *failingCalls = nullptr);

} // namespace sweep
