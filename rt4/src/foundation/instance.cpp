#include "instance.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include "fork_locks.hpp"
#include "handle.hpp"
#include "jit_registration.hpp"
#include "log.hpp"

namespace kxrt4 {
namespace {

std::mutex g_instance_mutex;
Kxrt4Instance* g_march_instance = nullptr;
std::mutex g_pre_init_mutex;

Kxrt4Instance& instance_without_march() {
    static Kxrt4Instance* instance = new Kxrt4Instance(std::nullopt, nullptr, nullptr);
    return *instance;
}

void install(Kxrt4Logger* logger) {
    if (logger) {
        Kxrt4Logger::Install(*logger);
    } else {
        Kxrt4Logger::InstallDefault();
    }
}

// Takes the builder out of its handle: nothing when the pointer is null or
// the handle has no object (an owner word alone is cleared with it, as
// before kinds were checked). A handle of another kind is refused and left
// as it is.
template <typename Builder>
Kxrt4Status take_builder(Kxrt4ObjectHandle* builder, std::unique_ptr<Builder>& taken) {
    if (!builder) return KXRT4_STATUS_OK;
    handle::check_aligned(builder, 8);
    if (builder->object == 0) {
        *builder = handle::empty();
        return KXRT4_STATUS_OK;
    }
    handle::Taken<Builder> out_of_table = handle::take_owned<Builder>(*builder);
    if (!out_of_table) return KXRT4_STATUS_INVALID_ARGUMENT;
    taken = out_of_table.keep();
    *builder = handle::empty();
    return KXRT4_STATUS_OK;
}

// The steps both into functions take before building: the builder leaves its
// handle and *out is cleared. Without an out the builder is only released,
// and nothing is taken, as for a missing builder.
template <typename Builder>
Kxrt4Status take_builder_into(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out,
                              std::unique_ptr<Builder>& taken) {
    if (!out) {
        std::unique_ptr<Builder> released;
        return take_builder<Builder>(builder, released);
    }
    handle::check_aligned(out, 8);
    *out = handle::empty();
    return take_builder<Builder>(builder, taken);
}

// Whether a process-wide object's destroy may clear the handle: none, one
// with no object (an empty one, or an owner word alone) or one of that kind.
// These destroy functions take any alignment of the handle.
template <typename Object>
bool is_null_or(const Kxrt4ObjectHandle* h) {
    if (!h) return true;
    Kxrt4ObjectHandle copy;
    std::memcpy(&copy, h, sizeof copy);
    return copy.object == 0 || static_cast<bool>(handle::hold<Object>(copy));
}

template <typename Builder>
Kxrt4Status register_logger(Kxrt4ObjectHandle builder, Kxrt4ObjectHandle logger) {
    if (builder.object == 0 || logger.object == 0) return KXRT4_STATUS_NULL_OBJECT;
    const handle::Held<Builder> b = handle::hold<Builder>(builder);
    const handle::Held<Kxrt4Logger> l = handle::hold<Kxrt4Logger>(logger);
    if (!b || !l) return KXRT4_STATUS_INVALID_ARGUMENT;
    b->logger = handle::ref_of(*l);
    return KXRT4_STATUS_OK;
}

// The logger a consumed builder names, held while it is installed; empty
// when it has none, and when its owner destroyed it since (the builder then
// has no logger: the default one is installed, and a warning says why).
struct RegisteredLogger {
    handle::Held<Kxrt4Logger> held;
    bool gone = false;
};
RegisteredLogger registered_logger(const handle::Ref<Kxrt4Logger>& logger) {
    if (logger.object == 0) return {};
    handle::Held<Kxrt4Logger> held = handle::hold(logger);
    const bool gone = !held;
    return {std::move(held), gone};
}

void warn_if_gone(const RegisteredLogger& logger) {
    if (!logger.gone) return;
    KXRT4_LOG_WARN("kxrt4_instance",
                   "The logger registered with the builder was destroyed before the builder was consumed; the "
                   "default logger is installed");
}

}  // namespace

std::mutex& fork::lock_of_Instance() { return g_instance_mutex; }
std::mutex& fork::lock_of_PreInit() { return g_pre_init_mutex; }

Result<Kxrt4Instance*> Kxrt4Instance::Make(Kxrt4Logger* logger, std::optional<NmuMarch> march) {
    // One step: the logger's, the march slots' and the instance's locks,
    // and the making of the instance without a march, are inside.
    const fork::Step step;
    install(logger);
    if (!march) return &instance_without_march();
    fill_march_slots(*march);
    {
        std::lock_guard lock(g_instance_mutex);
        if (!g_march_instance) {
            g_march_instance =
                new Kxrt4Instance(*march, &MarchHwParams::Get(), &NmuTaskTarget::Get());
        }
    }
    if (!(*g_march_instance->march() == *march)) {
        return make_logged_error(Status::NotSupported, "kxrt4_instance",
                                 MultiMarchInstanceError{}.to_string());
    }
    return g_march_instance;
}

}  // namespace kxrt4

using kxrt4::Kxrt4InstanceBuilder;
using kxrt4::Kxrt4PreInitBuilder;
using kxrt4::NmuMarch;
namespace handle = kxrt4::handle;

extern "C" {

KXRT4_API Kxrt4Status kxrt4InstanceBuilderCreate(int32_t march_code, Kxrt4ObjectHandle* out) {
    if (!out) return KXRT4_STATUS_INVALID_ARGUMENT;
    handle::check_aligned(out, 8);
    *out = handle::empty();
    std::optional<NmuMarch> march;
    if (march_code != 0) {
        march = NmuMarch::FromCode(march_code);
        if (!march) return KXRT4_STATUS_INVALID_ARGUMENT;
    }
    return kxrt4::guard([&] {
        *out = handle::owned(new Kxrt4InstanceBuilder{{}, {}, march});
        return KXRT4_STATUS_OK;
    });
}

KXRT4_API Kxrt4Status kxrt4InstanceBuilderCreate2(const char* march_name,
                                                  const Kxrt4ObjectHandle* logger, uint64_t,
                                                  Kxrt4ObjectHandle* out) {
    // Only the first word the pointer names is read, of any alignment: the
    // logger object. The caller may give it alone, so the logger is the live
    // one at that address, whatever generation.
    uint64_t logger_object = 0;
    if (logger) std::memcpy(&logger_object, logger, sizeof logger_object);
    if (logger_object == 0) return KXRT4_STATUS_NULL_OBJECT;
    if (!out) return KXRT4_STATUS_INVALID_ARGUMENT;
    const handle::Held<kxrt4::Kxrt4Logger> held = handle::hold_at<kxrt4::Kxrt4Logger>(logger_object);
    if (!held) return KXRT4_STATUS_INVALID_ARGUMENT;
    handle::check_aligned(out, 8);
    *out = handle::empty();
    if (!march_name) return KXRT4_STATUS_INVALID_ARGUMENT;
    auto march = NmuMarch::ParseInterfaceName(march_name);
    if (!march) return KXRT4_STATUS_INVALID_ARGUMENT;
    return kxrt4::guard([&] {
        *out = handle::owned(new Kxrt4InstanceBuilder{{}, handle::ref_of(*held), march});
        return KXRT4_STATUS_OK;
    });
}

KXRT4_API Kxrt4Status kxrt4InstanceBuilderRegisterLogger(Kxrt4ObjectHandle builder,
                                                         Kxrt4ObjectHandle logger) {
    return kxrt4::register_logger<Kxrt4InstanceBuilder>(builder, logger);
}

KXRT4_API Kxrt4Status kxrt4InstanceBuilderRegisterJitKernel(Kxrt4ObjectHandle builder,
                                                            Kxrt4JitKernelRegisterFn register_fn) {
    if (builder.object == 0) return KXRT4_STATUS_NULL_OBJECT;
    const handle::Held<Kxrt4InstanceBuilder> b = handle::hold<Kxrt4InstanceBuilder>(builder);
    if (!b) return KXRT4_STATUS_INVALID_ARGUMENT;
    if (!b->march) return KXRT4_STATUS_NULL_OBJECT;
    // The registration code calls the function: a null one would crash it.
    if (!register_fn) return KXRT4_STATUS_INVALID_ARGUMENT;
    return kxrt4::guard([&] {
        kxrt4_jit::register_kernels(register_fn);
        return KXRT4_STATUS_OK;
    });
}

KXRT4_API Kxrt4Status kxrt4InstanceBuilderInto(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out) {
    std::unique_ptr<Kxrt4InstanceBuilder> b;
    if (Kxrt4Status refused = kxrt4::take_builder_into(builder, out, b); refused != KXRT4_STATUS_OK)
        return refused;
    if (!b) return KXRT4_STATUS_OK;
    return kxrt4::guard([&] {
        const kxrt4::RegisteredLogger logger = kxrt4::registered_logger(b->logger);
        auto made = kxrt4::Kxrt4Instance::Make(logger.held.get(), b->march);
        kxrt4::warn_if_gone(logger);
        if (!made) return kxrt4::to_c(made.error().status());
        *out = handle::borrowed(made.value());
        return KXRT4_STATUS_OK;
    });
}

KXRT4_API Kxrt4Status kxrt4InstanceDestroy(Kxrt4ObjectHandle* instance) {
    // The instance lives for the whole process: only the handle is cleared.
    if (!kxrt4::is_null_or<kxrt4::Kxrt4Instance>(instance)) return KXRT4_STATUS_INVALID_ARGUMENT;
    if (instance) std::memset(static_cast<void*>(instance), 0, sizeof *instance);
    return KXRT4_STATUS_OK;
}

KXRT4_API Kxrt4Status kxrt4PreInitBuilderCreate(Kxrt4ObjectHandle* out) {
    if (!out) return KXRT4_STATUS_INVALID_ARGUMENT;
    handle::check_aligned(out, 8);
    *out = handle::empty();
    return kxrt4::guard([&] {
        *out = handle::owned(new Kxrt4PreInitBuilder{});
        return KXRT4_STATUS_OK;
    });
}

KXRT4_API Kxrt4Status kxrt4PreInitBuilderRegisterLogger(Kxrt4ObjectHandle builder,
                                                        Kxrt4ObjectHandle logger) {
    return kxrt4::register_logger<Kxrt4PreInitBuilder>(builder, logger);
}

KXRT4_API Kxrt4Status kxrt4PreInitBuilderInto(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out) {
    std::unique_ptr<Kxrt4PreInitBuilder> b;
    if (Kxrt4Status refused = kxrt4::take_builder_into(builder, out, b); refused != KXRT4_STATUS_OK)
        return refused;
    if (!b) return KXRT4_STATUS_OK;
    return kxrt4::guard([&] {
        static kxrt4::Kxrt4PreInit* record = nullptr;
        const kxrt4::fork::Step step;
        std::lock_guard lock(kxrt4::g_pre_init_mutex);
        if (!record) {
            const kxrt4::RegisteredLogger logger = kxrt4::registered_logger(b->logger);
            kxrt4::install(logger.held.get());
            kxrt4::warn_if_gone(logger);
            record = new kxrt4::Kxrt4PreInit{{}, logger.held.get()};
        }
        *out = handle::borrowed(record);
        return KXRT4_STATUS_OK;
    });
}

KXRT4_API Kxrt4Status kxrt4PreInitDestroy(Kxrt4ObjectHandle* pre_init) {
    if (!kxrt4::is_null_or<kxrt4::Kxrt4PreInit>(pre_init)) return KXRT4_STATUS_INVALID_ARGUMENT;
    if (pre_init) std::memset(static_cast<void*>(pre_init), 0, sizeof *pre_init);
    return KXRT4_STATUS_OK;
}

}  // extern "C"
