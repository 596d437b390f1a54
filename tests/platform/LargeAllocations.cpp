#include "tests/platform/LargeAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The thread sanitizer's runtime defines every operator new and delete
// itself; they cannot be replaced there.
#if defined(__SANITIZE_THREAD__)
#define QM_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef QM_COUNT_ALLOCATIONS
#define QM_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<int> counted{0};
}  // namespace

namespace largeallocations {
bool Counted() { return QM_COUNT_ALLOCATIONS != 0; }
int Count() { return counted.load(); }
}  // namespace largeallocations

#if QM_COUNT_ALLOCATIONS

void* operator new(std::size_t size) {
    if (size >= largeallocations::kFrameBytes) counted.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Every other unaligned form goes through the two above, so that under the
// address sanitizer each block is freed the way it was made.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
