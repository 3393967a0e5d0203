#include "sink_factory.h"

#include "sink/base_sink.h"
#include "sink/console_sink.h"

namespace vantor::vnlog {

SinkFactory* SinkFactory::Instance() {
    static SinkFactory factory;
    return &factory;
}

// Sink types in their registration order; each new sink adds its line here.
void RegisterBuiltinSinkCreators(SinkFactory& factory) {
    ConstructorFactory::RegisterInterface<BaseSink, ConsoleSink, const std::string&>(
        factory, "console", nullptr);
}

}  // namespace vantor::vnlog
