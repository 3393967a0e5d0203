// Creators of ops by op type id, filled while the libraries load.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "qvx/utils/qvx_export.h"
#include "qvx/utils/process_static.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXOp;

class QVX_EXPORT QVXOpFactory {
public:
    using Creator = std::function<QVXOp*()>;

    static QVXOpFactory& GetIns();

    // The first registration of an id stays.
    void Register(int id, Creator creator, const char* name);
    // Null when no creator is registered (or the creator gives none).
    QVXOp* Create(int id);

    QVXOpFactory(const QVXOpFactory&) = delete;
    QVXOpFactory& operator=(const QVXOpFactory&) = delete;

private:
    friend ProcessStatic<QVXOpFactory>;
    QVXOpFactory() = default;

    std::unordered_map<int, std::pair<Creator, std::string>> entries_;
    std::mutex mutex_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
