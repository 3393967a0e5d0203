// Creation of sinks (and other objects) by type name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

namespace vantor::vnlog {

class BaseSink;

class CreatorFactory {
  public:
    // Creators of many signatures share one map, so each std::function is held behind a
    // shared_ptr<void>, which still destroys it as the type it was made with.
    struct FuncInfo {
        std::shared_ptr<void> creator;
        std::shared_ptr<void> deleter;
    };

    template <typename Base, typename Arg>
    bool RegisterCreator(const std::string& type, std::function<Base*(Arg)> creator,
                         std::function<void(Base*)> deleter) {
        // The signature is part of the key: one type name can be registered once for each pair of
        // Base and Arg, and Create finds it only with exactly the same pair. The casts in Create
        // rest on this.
        std::string key = KeyOf<Base, Arg>(type);
        FuncInfo info;
        info.creator = std::make_shared<std::function<Base*(Arg)>>(std::move(creator));
        // An empty function, as made from nullptr, leaves the stored deleter null, and Create then
        // falls back on plain delete.
        if (deleter)
            info.deleter = std::make_shared<std::function<void(Base*)>>(std::move(deleter));
        if (funcs_.count(key) != 0) return false;  // the first registration stays
        funcs_.emplace(std::move(key), std::move(info));
        return true;
    }

    template <typename Base, typename Arg>
    std::shared_ptr<Base> Create(const std::string& type, Arg arg) {
        auto it = funcs_.find(KeyOf<Base, Arg>(type));
        if (it == funcs_.end()) return {};
        auto creator = std::static_pointer_cast<std::function<Base*(Arg)>>(it->second.creator);
        Base* object = (*creator)(arg);
        if (object == nullptr) return {};  // no object: nothing to destroy either
        if (it->second.deleter) {
            // Copied out of the map, so that the object carries its own deleter.
            auto deleter =
                *std::static_pointer_cast<std::function<void(Base*)>>(it->second.deleter);
            return std::shared_ptr<Base>(object, deleter);
        }
        // Deletes through Base*, so a derived object needs a virtual destructor in Base.
        return std::shared_ptr<Base>(object);
    }

  private:
    template <typename Base, typename Arg>
    static std::string KeyOf(const std::string& type) {
        return type + typeid(std::function<Base*(Arg)>).name();
    }

    std::unordered_map<std::string, FuncInfo> funcs_;
};

class SinkFactory : public CreatorFactory {
  public:
    static SinkFactory* Instance();
    // Whether the type's sinks are this library's own, registered by
    // RegisterBuiltinSinkCreators.
    bool IsOwnType(const std::string& type) const { return own_types_.count(type) != 0; }

  private:
    friend void RegisterBuiltinSinkCreators(SinkFactory& factory);
    // Holds only names whose built-in registration succeeded; a name taken earlier is left out.
    std::unordered_set<std::string> own_types_;
};

struct ConstructorFactory {
    template <typename Base, typename Concrete, typename Arg>
    static bool RegisterInterface(CreatorFactory& factory, const std::string& type,
                                  std::function<void(Base*)> deleter) {
        // Concrete must be constructible from Arg, and its pointer must convert to Base*.
        return factory.RegisterCreator<Base, Arg>(
            type, [](Arg arg) -> Base* { return new Concrete(arg); }, std::move(deleter));
    }
};

// Registers the creators of every sink type built into this library.
void RegisterBuiltinSinkCreators(SinkFactory& factory);

}  // namespace vantor::vnlog
