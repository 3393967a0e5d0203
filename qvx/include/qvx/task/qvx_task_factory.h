// Creators of tasks by type id, filled while the libraries load, so that
// the service can rebuild a relayed task of any registered type.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

class QVXBaseTask;

class QVX_EXPORT QVXTaskFactory {
public:
    using Creator = std::function<QVXBaseTask*()>;

    static QVXTaskFactory& GetIns();

    // The first registration of an id stays.
    void Register(int id, Creator creator, const char* name);
    // Null when no creator is registered (or the creator gives none).
    QVXBaseTask* Create(int id);
    // Whether a creator is registered, without logging: the service asks
    // before creating, so that a client's unknown types cost no line beyond
    // that client's share of error lines.
    bool IsRegistered(int id);

    QVXTaskFactory(const QVXTaskFactory&) = delete;
    QVXTaskFactory& operator=(const QVXTaskFactory&) = delete;

private:
    QVXTaskFactory() = default;

    std::unordered_map<int, std::pair<Creator, std::string>> entries_;
    std::mutex mutex_;
};

class QVX_EXPORT QVXTaskGenFuncRegistry {
public:
    QVXTaskGenFuncRegistry(int id, std::function<QVXBaseTask*()> creator, const char* name);
};

}  // namespace vantor::qvx
