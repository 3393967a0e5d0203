// Creators of tasks by type id, filled while the libraries load, so that
// the service can rebuild a relayed task of any registered type.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qvx/utils/qvx_export.h"
#include "qvx/utils/process_static.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXBaseTask;

class QVX_EXPORT QVXTaskFactory {
public:
    using Creator = std::function<QVXBaseTask*()>;

    static QVXTaskFactory& GetIns();

    // The first registration of an id stays.
    void Register(int id, Creator creator, const char* name);
    // Null when no creator is registered (or the creator gives none).
    QVXBaseTask* Create(int id);
    // Whether a creator is registered, without logging.
    bool IsRegistered(int id);
    // A task of that id from its creator, or null, without logging, when
    // none is registered: the service asks so for every request, so that a
    // client's unknown types cost no line beyond that client's share of
    // error lines.
    QVXBaseTask* CreateIfRegistered(int id);

    QVXTaskFactory(const QVXTaskFactory&) = delete;
    QVXTaskFactory& operator=(const QVXTaskFactory&) = delete;

private:
    friend ProcessStatic<QVXTaskFactory>;
    QVXTaskFactory() = default;

    struct Entry {
        Creator creator;
        std::string name;
    };
    // The registered entry of id, or null.
    const Entry* Find(int id);

    // Ids below this are looked up without a lock: every request the
    // service takes in names one, and entries are only ever added.
    static constexpr int kDirectIds = 1024;
    std::array<std::atomic<const Entry*>, kDirectIds> direct_{};
    // Every entry, and those of other ids, under mutex_.
    std::vector<std::unique_ptr<Entry>> entries_;
    std::unordered_map<int, const Entry*> others_;
    std::mutex mutex_;
};

class QVX_EXPORT QVXTaskGenFuncRegistry {
public:
    QVXTaskGenFuncRegistry(int id, std::function<QVXBaseTask*()> creator, const char* name);
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
