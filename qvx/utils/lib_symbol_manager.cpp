#include "qvx/utils/lib_symbol_manager.h"

#include <dlfcn.h>

#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

void* LibSymbolManager::GetSymbol(const std::string& name) {
    void* address = dlsym(RTLD_DEFAULT, name.c_str());
    if (address == nullptr && QVX_LOG_ENABLED("DNN", vnlog_wrapper::log_debug)) {
        const char* error = dlerror();
        QVX_LOG("DNN", vnlog_wrapper::log_debug,
                "dlsym {} failed! Message: {}. If you need more complete functional support, please update the "
                "system software",
                name, error != nullptr ? error : "");
    }
    return address;
}

NmuLibSymbolManager& NmuLibSymbolManager::GetInstance() {
    static ProcessStatic<NmuLibSymbolManager> instance;
    return instance.Get();
}

NmuLibSymbolManager::NmuLibSymbolManager() {
    kx_nmu_task_bind_core_func_ = GetSymbol("kx_nmu_task_bind_core");
    kx_nmu_core_lock_func_ = GetSymbol("kx_nmu_core_lock");
    kx_nmu_core_unlock_func_ = GetSymbol("kx_nmu_core_unlock");
    if ((kx_nmu_core_lock_func_ == nullptr) != (kx_nmu_core_unlock_func_ == nullptr)) {
        QVX_LOG("DNN", vnlog_wrapper::log_err,
                "kx_nmu_core_lock_func_ or kx_nmu_core_unlock_func_ must appear in pairs, please check your system "
                "software version.");
    }
    kx_nmu_map_iova_info_func_ = GetSymbol("kx_nmu_map_iova_info");
}

KxmemLibSymbolManager& KxmemLibSymbolManager::GetInstance() {
    static ProcessStatic<KxmemLibSymbolManager> instance;
    return instance.Get();
}

KxmemLibSymbolManager::KxmemLibSymbolManager() {
    kx_mem_scatter_alloc_com_buf_with_label_func_ = GetSymbol("kx_mem_scatter_alloc_com_buf_with_label");
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
