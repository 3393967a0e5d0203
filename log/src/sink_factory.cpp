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
    static SinkFactory factory;
    return &factory;
}

// Sink types in their registration order; each new sink adds its line here.
void RegisterBuiltinSinkCreators(SinkFactory& factory) {
    using Name = const std::string&;
    ConstructorFactory::RegisterInterface<BaseSink, FileSink, Name>(factory, "file", nullptr);
    ConstructorFactory::RegisterInterface<BaseSink, ConsoleSink, Name>(factory, "console", nullptr);
    ConstructorFactory::RegisterInterface<BaseSink, DataCacheSink, Name>(factory, "data_cache",
                                                                         nullptr);
    ConstructorFactory::RegisterInterface<BaseSink, TmgSink, Name>(factory, "tmg", nullptr);
    ConstructorFactory::RegisterInterface<BaseSink, SdSink, Name>(factory, "sd", nullptr);
    ConstructorFactory::RegisterInterface<BaseSink, FileBaseSink, Name>(factory, "generic_file",
                                                                        nullptr);
    ConstructorFactory::RegisterInterface<BaseSink, NetSink, Name>(factory, "net", nullptr);
    ConstructorFactory::RegisterInterface<BaseSink, CustomFileSink, Name>(factory, "custom_file",
                                                                          nullptr);
    ConstructorFactory::RegisterInterface<BaseSink, PlogSink, Name>(factory, "plog", nullptr);
}

}  // namespace vantor::vnlog
