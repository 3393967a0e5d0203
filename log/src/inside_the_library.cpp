/*
 * Holds the per-thread marks that the header's scope classes change and restore.
 */
#include "inside_the_library.h"

namespace vantor::vnlog {

namespace {
thread_local LibraryCallMarks library_call_marks;
}  // namespace

LibraryCallMarks& InsideTheLibrary::Marks() {
    return library_call_marks;
}

}  // namespace vantor::vnlog
