// Optional functions of outside driver libraries, looked up once by name
// in the process's global scope; null when the loaded version lacks them.
#pragma once

#include <string>

#include "qvx/utils/qvx_export.h"
#include "qvx/utils/process_static.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT LibSymbolManager {
public:
    virtual ~LibSymbolManager() = default;
    void* GetSymbol(const std::string& name);
};

class QVX_EXPORT NmuLibSymbolManager : public LibSymbolManager {
public:
    static NmuLibSymbolManager& GetInstance();
    ~NmuLibSymbolManager() override = default;

    void* kx_nmu_task_bind_core_func_ = nullptr;
    void* kx_nmu_core_lock_func_ = nullptr;
    void* kx_nmu_core_unlock_func_ = nullptr;
    void* kx_nmu_map_iova_info_func_ = nullptr;

private:
    friend ProcessStatic<NmuLibSymbolManager>;
    NmuLibSymbolManager();
};

class QVX_EXPORT KxmemLibSymbolManager : public LibSymbolManager {
public:
    static KxmemLibSymbolManager& GetInstance();
    ~KxmemLibSymbolManager() override = default;

    void* kx_mem_scatter_alloc_com_buf_with_label_func_ = nullptr;

private:
    friend ProcessStatic<KxmemLibSymbolManager>;
    KxmemLibSymbolManager();
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
