/*
 * Maps op type ids to creator functions under a mutex; Register fills the table and Create makes
 * ops from it.
 */
#include "qvx/op_manager/qvx_op_factory.h"

#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

QVXOpFactory& QVXOpFactory::GetIns() {
    static ProcessStatic<QVXOpFactory> instance;
    return instance.Get();
}

void QVXOpFactory::Register(int id, Creator creator, const char* name) {
    std::string new_name = name != nullptr ? name : "";
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(id);
    // The first registration of an id stays; a repeat is dropped, and logged only if its name
    // differs.
    if (it != entries_.end()) {
        if (it->second.second != new_name) {
            QVX_LOGE("id {} is registered repeatly, cur op {}, last op {}", id, new_name, it->second.second);
        }
        return;
    }
    entries_.emplace(id, std::make_pair(std::move(creator), std::move(new_name)));
}

QVXOp* QVXOpFactory::Create(int id) {
    // Copied under the lock and called outside it, so a creator may itself use the factory without
    // deadlock.
    Creator creator;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(id);
        if (it != entries_.end()) creator = it->second.first;
    }
    if (!creator) {
        QVX_LOGE("op type {} has not been registered", id);
        return nullptr;
    }
    return creator();
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
