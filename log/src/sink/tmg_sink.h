// The "tmg" sink type: live files beside the configured name, rotated into a
// store below a root directory.
#pragma once

#include <memory>
#include <string>

#include "file_base_sink.h"
#include "tmg_policy.h"

namespace vantor::vnlog {

class TmgSink : public FileBaseSink {
  public:
    explicit TmgSink(const std::string& name);
    ~TmgSink() override;
    bool OnConfigCheck() override;
    bool FileNameFits(const std::string& file) override;

    bool SetStoreRootPath(const std::string& key, const std::string& value);
    bool GetStoreRootPath(const std::string& key, std::string& value);
    bool SetStoreRootPathFormat(const std::string& key, const std::string& value);
    bool GetStoreRootPathFormat(const std::string& key, std::string& value);

  private:
    std::string store_root_;
    std::string dir_format_;
    std::shared_ptr<TmgPolicy> tmg_policy_;
};

}  // namespace vantor::vnlog
