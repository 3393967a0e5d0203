// Loads one shared library and looks up its symbols.
#pragma once

#include <string>

namespace vantor::vnlog {

// Made by CreateDynLoader and given back through DestroyDynLoader, which deletes it.
class DynLoader {
  public:
    static DynLoader* CreateDynLoader();
    static void DestroyDynLoader(DynLoader* loader);

    virtual bool LoadDynLibrary(const std::string& path) = 0;
    virtual void UnloadLibrary() = 0;
    virtual bool IsLoaded() = 0;
    // On false, symbol is left untouched; a symbol whose address is null counts as not found.
    virtual bool GetSymbol(const char* name, void*& symbol) = 0;
    virtual ~DynLoader() = default;

    const std::string& path() const { return path_; }

  protected:
    // Set by a successful load and kept after an unload, so it does not tell whether a library is
    // loaded.
    std::string path_;
};

class RealLoader : public DynLoader {
  public:
    bool LoadDynLibrary(const std::string& path) override;
    void UnloadLibrary() override;
    bool IsLoaded() override { return handle_ != nullptr; }
    bool GetSymbol(const char* name, void*& symbol) override;
    ~RealLoader() override;

  private:
    void* handle_ = nullptr;
};

}  // namespace vantor::vnlog
