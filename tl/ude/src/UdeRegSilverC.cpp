// The reference kernel library (DispatchKey REFERENCE): the table that binds
// each kernel name to its implementation and config functions.
//
// Adding a kernel, once its functions exist:
//  1. Include the header that declares them, below.
//  2. Add one line at the kernel's place in the table's order (the order of
//     tests/data/reference_rows.txt, which lists every row this table will
//     hold):
//       addKernel(library, "native::Add", &kxtl::native::AddConfig, &kxtl::native::Add);
//     or, for a kernel registered without a config function,
//       addKernel(library, "m25::Select", &kxtl::m25::intrinsic::EltSelect);
//     An overloaded function is named with its type:
//       addKernel(library, "native::View", static_cast<ViewOfTwo *>(&kxtl::native::View));
//     Tags, counts and outputs (the leading kxtl::Tensor& parameters) follow
//     from the function types; a parameter type without an argument caster
//     does not compile.
//  3. If the row's input tags read "?" in reference_rows.txt, write the
//     kernel's tags there. tl_ude_registration_tables then checks that the
//     rows present keep the list's order, tags, counts and config presence.
// A row exists only for a kernel that exists.
#include "libraries.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCKernels([[maybe_unused]] Library *library) {}

UDE_LIBRARY(silverCLibrary, REFERENCE, registerSilverCKernels);

} // namespace ude
