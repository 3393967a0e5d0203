#include "qvx/utils/registry.h"

#include "utils/qvx_log.h"

namespace vantor::qvx {

template <typename T>
Registry<T>& Registry<T>::GetIns() {
    static Registry instance;
    return instance;
}

template <typename T>
bool Registry<T>::IsRegistered(T* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_.count(p) != 0;
}

template <typename T>
void Registry<T>::Register(T* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!set_.insert(p).second) QVX_LOGW("Element has been registered before");
}

template <typename T>
bool Registry<T>::Unregister(T* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (set_.erase(p) == 0) {
        QVX_LOGW("Element has not been registered before");
        return false;
    }
    return true;
}

template class Registry<QVXTask>;
template class Registry<void>;

}  // namespace vantor::qvx
