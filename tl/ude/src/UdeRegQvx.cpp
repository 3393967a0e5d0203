// The fast platform kernel library (DispatchKey QVX): the reference names,
// each bound to a CPU fast path of kxtl::qvx and to the reference kernel's
// own config function.
//
// Adding a kernel, once its fast path exists: include its header below and
// add one line at its place in the order of tests/data/qvx_rows.txt:
//   addKernel(library, "native::Add", &kxtl::native::AddConfig, &kxtl::qvx::Add);
// tl_ude_registration_tables checks the order, tags and counts. A row exists
// only for a kernel that exists.
#include "libraries.h"
#include "ude/add_kernel.h"

namespace ude {

void registerQvxKernels([[maybe_unused]] Library *library) {}

UDE_LIBRARY(qvxLibrary, QVX, registerQvxKernels);

} // namespace ude
