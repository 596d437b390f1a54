// Keeps the few large aligned blocks that the media libraries allocate for
// every input (the movie demuxer's context is some 160 KB) mapped between
// inputs. AddressSanitizer maps each block past its largest size class
// afresh and unmaps it when it goes, and on this kind of machine mapping
// and first touching pages costs far more than the target's own work.
//
// A cached block keeps the sanitizer's checks that matter here: it comes
// from the sanitizer's allocator (its left redzone stays), only the size
// asked for is addressable, and while it waits for reuse the whole block is
// poisoned, so a use after free is still reported. A second free traps.
//
// The sanitizer's posix_memalign, realloc and free are weak: these replace
// them and hand everything they do not keep on to the sanitizer's own.
#include <sanitizer/asan_interface.h>

#include <cstddef>

extern "C" int __interceptor_posix_memalign(void** out, std::size_t alignment, std::size_t size);
extern "C" void* __interceptor_malloc(std::size_t size);
extern "C" void* __interceptor_realloc(void* block, std::size_t size);
extern "C" void __interceptor_free(void* block);

// The replacements run before the sanitizer has set itself up (its start
// frees memory): they must not be instrumented, nor call library code that
// is, hence the compiler's atomics and a spin lock.
#define QM_UNCHECKED __attribute__((no_sanitize("address", "undefined", "coverage")))

namespace {

constexpr std::size_t kSmallest = 128 * 1024;     // the sanitizer's size classes end here
constexpr std::size_t kLargest = 8 * 1024 * 1024;  // larger blocks are rare: not kept
constexpr std::size_t kAlignment = 64;
constexpr int kSlots = 8;

struct Slot {
    void* block;           // atomic; written under gLock, read by free without it
    std::size_t capacity;  // guarded by gLock
    std::size_t size;      // guarded by gLock; 0 while the block waits
};

Slot gSlots[kSlots];
bool gLock;  // atomic; taken by Guard

class Guard {
public:
    QM_UNCHECKED Guard() {
        while (__atomic_test_and_set(&gLock, __ATOMIC_ACQUIRE)) {
        }
    }
    QM_UNCHECKED ~Guard() { __atomic_clear(&gLock, __ATOMIC_RELEASE); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

QM_UNCHECKED Slot* Find(void* block) {
    if (!block) return nullptr;
    for (Slot& slot : gSlots)
        if (__atomic_load_n(&slot.block, __ATOMIC_ACQUIRE) == block) return &slot;
    return nullptr;
}

// Takes a waiting block of `size` bytes (not much larger), or keeps a new one.
QM_UNCHECKED void* Take(std::size_t size) {
    Guard guard;
    Slot* empty = nullptr;
    for (Slot& slot : gSlots) {
        void* block = slot.block;
        if (!block) {
            if (!empty) empty = &slot;
            continue;
        }
        if (slot.size == 0 && slot.capacity >= size && slot.capacity / 2 <= size) {
            slot.size = size;
            __asan_unpoison_memory_region(block, size);
            return block;
        }
    }
    if (!empty) return nullptr;
    void* block = nullptr;
    if (__interceptor_posix_memalign(&block, kAlignment, size) != 0) return nullptr;
    empty->capacity = size;
    empty->size = size;
    __atomic_store_n(&empty->block, block, __ATOMIC_RELEASE);
    return block;
}

QM_UNCHECKED bool Keeps(std::size_t alignment, std::size_t size) {
    return size > kSmallest && size <= kLargest && alignment <= kAlignment;
}

}  // namespace

extern "C" QM_UNCHECKED int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (Keeps(alignment, size)) {
        if (void* block = Take(size)) {
            *out = block;
            return 0;
        }
    }
    return __interceptor_posix_memalign(out, alignment, size);
}

extern "C" QM_UNCHECKED void free(void* block) {
    if (Slot* slot = Find(block)) {
        Guard guard;
        if (slot->size == 0) __builtin_trap();  // freed twice
        slot->size = 0;
        __asan_poison_memory_region(block, slot->capacity);
        return;
    }
    __interceptor_free(block);
}

extern "C" QM_UNCHECKED void* realloc(void* block, std::size_t size) {
    Slot* slot = Find(block);
    if (!slot) return __interceptor_realloc(block, size);
    std::size_t keep = 0;
    {
        Guard guard;
        if (slot->size == 0) __builtin_trap();  // already freed
        keep = slot->size < size ? slot->size : size;
    }
    void* moved = __interceptor_malloc(size ? size : 1);
    if (!moved) return nullptr;
    __builtin_memcpy(moved, block, keep);
    free(block);
    return moved;
}
