#include "qvx/task/qvx_task_factory.h"

#include "utils/qvx_log.h"

namespace vantor::qvx {

QVXTaskFactory& QVXTaskFactory::GetIns() {
    static QVXTaskFactory instance;
    return instance;
}

void QVXTaskFactory::Register(int id, Creator creator, const char* name) {
    std::string new_name = name != nullptr ? name : "";
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end()) {
        if (it->second.second != new_name) {
            QVX_LOGE("id {} is registered repeatly, cur task {}, last task {}", id, new_name, it->second.second);
        }
        return;
    }
    entries_.emplace(id, std::make_pair(std::move(creator), std::move(new_name)));
}

QVXBaseTask* QVXTaskFactory::Create(int id) {
    Creator creator;
    {
        // Also makes a late registration from another library safe.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(id);
        if (it != entries_.end()) creator = it->second.first;
    }
    if (!creator) {
        QVX_LOGE("task type {} has not been registered", id);
        return nullptr;
    }
    return creator();
}

bool QVXTaskFactory::IsRegistered(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.find(id) != entries_.end();
}

QVXTaskGenFuncRegistry::QVXTaskGenFuncRegistry(int id, std::function<QVXBaseTask*()> creator, const char* name) {
    QVXTaskFactory::GetIns().Register(id, std::move(creator), name);
}

}  // namespace vantor::qvx
