/*
 * Wraps dlopen, dlsym and dlclose around one handle, which a RealLoader owns until it is unloaded,
 * replaced or destroyed.
 */
#include "dyn_loader.h"

#include <dlfcn.h>

#include "log_error_no.h"

namespace vantor::vnlog {

DynLoader* DynLoader::CreateDynLoader() {
    return new RealLoader();
}

void DynLoader::DestroyDynLoader(DynLoader* loader) {
    delete loader;
}

bool RealLoader::LoadDynLibrary(const std::string& path) {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, this loader's own
    // included. That handle counts as a reference, so it is closed again before refusing.
    if (void* present = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(present);
        VNLOG_SET_ERROR(KX_EEXIST);
        return false;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        VNLOG_SET_ERROR(KX_ENOENT);
        const char* error = ::dlerror();
        SetLastErrorMsg(error != nullptr ? error : "");
        return false;
    }
    // The old library goes only once the new one is open, so a failed load keeps it usable.
    UnloadLibrary();
    handle_ = handle;
    path_ = path;
    return true;
}

void RealLoader::UnloadLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
}

bool RealLoader::GetSymbol(const char* name, void*& symbol) {
    if (handle_ == nullptr) return false;
    void* found = ::dlsym(handle_, name);
    if (found == nullptr) return false;
    symbol = found;
    return true;
}

RealLoader::~RealLoader() {
    UnloadLibrary();
}

}  // namespace vantor::vnlog
