// A sink plug-in for the tests. Built in three variants: complete, without
// its destroy entry, and with an init that refuses. Its entries append their
// names to the file named by VNLOG_TEST_PLUGIN_MARK.
#include <cstdio>
#include <cstdlib>

namespace {
void Mark(const char* what) {
    const char* path = std::getenv("VNLOG_TEST_PLUGIN_MARK");
    if (path == nullptr) return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", what);
        std::fclose(file);
    }
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int vnlog_plugin_init(void*) {
    Mark("init");
    return TEST_PLUGIN_INIT_RESULT;
}

__attribute__((visibility("default"))) void vnlog_plugin_release() {
    Mark("release");
}

__attribute__((visibility("default"))) const char* vnlog_plugin_get_sink_type() {
    return "test_sink";
}

// Makes no sink: a null result means no sink at all.
__attribute__((visibility("default"))) void* vnlog_plugin_create_sink(const char*) {
    Mark("create");
    return nullptr;
}

#ifndef TEST_PLUGIN_WITHOUT_DESTROY
__attribute__((visibility("default"))) void vnlog_plugin_destroy_sink(void*) {
    Mark("destroy");
}
#endif
}
