/*
 * Brings up what the process needs before work is scheduled, and closes the memory module again on
 * destruction. The configuration is loaded first, then the module is opened, the shared singletons
 * are made and the fork hooks are installed last.
 */
#include "qvx/schedule/env_init.h"

#include <iostream>

#include "kx_mem.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/lib_symbol_manager.h"
#include "qvx/utils/mem_statistics.h"
#include "utils/fork_locks.h"
#include "utils/memory_library.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

EnvInit::EnvInit() {
    Configuration::GetInstance();
    // A failed open is only logged: construction goes on, and the destructor calls the close
    // either way.
    int32_t ret = InMemoryLibrary([] { return kx_mem_module_open(); });
    if (ret != 0) QVX_LOGE("Init memory module failed, return {}", ret);
    // Made here, before any fork can land in its making.
    KxmemLibSymbolManager::GetInstance();
    TaskIdDisptacher::GetInstance();
    MemStatistics::GetInstance();
    HookForkLocks();
}

EnvInit::~EnvInit() {
    int32_t ret = InMemoryLibrary([] { return kx_mem_module_close(); });
    if (ret != 0) {
        std::cout << "ret " << ret << std::endl;
        QVX_LOGE("Deinit memory module failed, return {}", ret);
    }
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
