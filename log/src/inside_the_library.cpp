#include "inside_the_library.h"

namespace vantor::vnlog {

namespace {
thread_local std::atomic<int> inside_the_library_depth{0};
}  // namespace

std::atomic<int>& InsideTheLibrary::Depth() {
    return inside_the_library_depth;
}

}  // namespace vantor::vnlog
