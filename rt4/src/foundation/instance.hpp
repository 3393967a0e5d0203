// The process's runtime instance and pre-initialisation record.
#pragma once

#include <optional>

#include "any_error.hpp"
#include "logger.hpp"
#include "march.hpp"
#include "march_params.hpp"

namespace kxrt4 {

// A builder names its logger (not owned) by address and generation: the
// logger is looked up again when the builder is consumed, so one destroyed
// meanwhile is never read.
struct Kxrt4InstanceBuilder : handle::KindHeader<handle::ObjectKind::InstanceBuilder> {
    handle::Ref<Kxrt4Logger> logger{};
    std::optional<NmuMarch> march;
};

struct Kxrt4PreInitBuilder : handle::KindHeader<handle::ObjectKind::PreInitBuilder> {
    handle::Ref<Kxrt4Logger> logger{};
};

class Kxrt4Instance : public handle::KindHeader<handle::ObjectKind::Instance> {
public:
    // Installs the logger (or the default one) and returns the process's
    // instance for the march; -14 when another march is already fixed.
    static Result<Kxrt4Instance*> Make(Kxrt4Logger* logger, std::optional<NmuMarch> march);

    const std::optional<NmuMarch>& march() const { return march_; }
    const MarchHwParams* hw_params() const { return hw_params_; }
    const NmuTaskTarget* task_target() const { return task_target_; }

    Kxrt4Instance(std::optional<NmuMarch> march, const MarchHwParams* hw,
                  const NmuTaskTarget* target)
        : march_(march), hw_params_(hw), task_target_(target) {}

private:
    std::optional<NmuMarch> march_;
    const MarchHwParams* hw_params_;
    const NmuTaskTarget* task_target_;
};

struct Kxrt4PreInit : handle::KindHeader<handle::ObjectKind::PreInit> {
    Kxrt4Logger* installed_logger;  // null when the default logger was installed
};

}  // namespace kxrt4
