// What a test hands the contract plug-in's init: where its sinks write, and
// calls its sinks make at set moments (null: none), as a plug-in that
// reports through the log, switches sinks, starts processes or holds its
// own lock a while does.
// The plug-in also has one lock for all of it, taken by create and Save.
#pragma once

#include <cstdint>

struct ContractPluginHost {
    // Each sink appends its records to <directory>/<sink name>.log.
    const char* directory = nullptr;
    // In Save, after the record is written and the sink's own lock let go:
    // how many records the sink has written.
    void (*after_save)(uint64_t saved) = nullptr;
    // In OnSinkDisable and SetLogLevel, under the sink's own lock.
    void (*under_own_lock)() = nullptr;
    // In Save, where after_save is called: the sink's name too.
    void (*after_save_of)(const char* sink_name, uint64_t saved) = nullptr;
    // In create, under the plug-in's one lock of its own, which every Save
    // takes too.
    void (*under_plugin_lock)() = nullptr;
};
