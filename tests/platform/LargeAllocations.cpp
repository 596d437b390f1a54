#include "tests/platform/LargeAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> counted{0};
}  // namespace

namespace largeallocations {
int Count() { return counted.load(); }
}  // namespace largeallocations

void* operator new(std::size_t size) {
    if (size >= largeallocations::kFrameBytes) counted.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
