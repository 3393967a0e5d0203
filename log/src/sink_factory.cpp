#include "sink_factory.h"

#include "sink/base_sink.h"
#include "sink/console_sink.h"
#include "sink/custom_file_sink.h"
#include "sink/data_cache_sink.h"
#include "sink/file_base_sink.h"
#include "sink/net_sink.h"
#include "sink/plog_sink.h"
#include "sink/sd_sink.h"
#include "sink/tmg_sink.h"

namespace vantor::vnlog {

SinkFactory* SinkFactory::Instance() {
    // Kept for good, as the context is: a thread may still make a sink while
    // the exit runs the static destructors.
    static SinkFactory* const factory = new SinkFactory();
    return factory;
}

// Sink types in their registration order; each new sink adds its line here.
void RegisterBuiltinSinkCreators(SinkFactory& factory) {
    using Name = const std::string&;
    // A type whose name was taken first from outside stays outside's.
    auto own = [&factory](const char* type, bool registered) {
        if (registered) factory.own_types_.insert(type);
    };
    own("file", ConstructorFactory::RegisterInterface<BaseSink, FileSink, Name>(factory, "file",
                                                                               nullptr));
    own("console", ConstructorFactory::RegisterInterface<BaseSink, ConsoleSink, Name>(
                       factory, "console", nullptr));
    own("data_cache", ConstructorFactory::RegisterInterface<BaseSink, DataCacheSink, Name>(
                          factory, "data_cache", nullptr));
    own("tmg",
        ConstructorFactory::RegisterInterface<BaseSink, TmgSink, Name>(factory, "tmg", nullptr));
    own("sd", ConstructorFactory::RegisterInterface<BaseSink, SdSink, Name>(factory, "sd", nullptr));
    own("generic_file", ConstructorFactory::RegisterInterface<BaseSink, FileBaseSink, Name>(
                            factory, "generic_file", nullptr));
    own("net",
        ConstructorFactory::RegisterInterface<BaseSink, NetSink, Name>(factory, "net", nullptr));
    own("custom_file", ConstructorFactory::RegisterInterface<BaseSink, CustomFileSink, Name>(
                           factory, "custom_file", nullptr));
    own("plog",
        ConstructorFactory::RegisterInterface<BaseSink, PlogSink, Name>(factory, "plog", nullptr));
}

}  // namespace vantor::vnlog
