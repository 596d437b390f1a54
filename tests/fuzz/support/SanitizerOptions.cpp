// AddressSanitizer defaults of every fuzz target (ASAN_OPTIONS still wins).
// A small quarantine and no fill of new blocks keep the allocator on warm
// memory: targets that allocate per input run several times faster. Freed
// blocks are still poisoned; reuse is only caught over a shorter span.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8:max_malloc_fill_size=0"; }
