// The sanitizers' options of the sweep's programs.

// Allocations a host could not make fail instead of taking the machine's
// memory, and reports are not symbolized in the children (a report took a
// quarter of a second so): the parent names the positions once per shard.
// The test command's own options still come first.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=4096:symbolize=0";
}
extern "C" __attribute__((visibility("default"))) const char *__ubsan_default_options() { return "symbolize=0"; }
