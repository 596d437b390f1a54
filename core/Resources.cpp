/*
 * Looks resources up through res::Find and returns their bytes and size, throwing
 * ResourceNotFoundException instead of returning null. The pack key goes through the same lookup
 * once and is cached behind a mutex. Both getters load it on demand, and ResetCipherCodeCache
 * clears the cache so the next getter looks it up again.
 */
#include "core/Resources.h"

#include <climits>
#include <mutex>

#include "core/Exception.h"
#include "res/Resources.h"

namespace {

const void* Checked(bool found, const res::Resource& resource, int* size) {
    // A size above INT_MAX is refused because the size is handed out as an int.
    if (!found || !resource.data || resource.size > static_cast<std::size_t>(INT_MAX)) {
        throw ResourceNotFoundException();
    }
    if (size) *size = static_cast<int>(resource.size);
    return resource.data;
}

struct CipherCache {
    std::mutex lock;
    bool loaded = false;
    const unsigned char* data = nullptr;
    int size = 0;
};

CipherCache& Cipher() {
    static CipherCache cache;
    return cache;
}

void LoadCipher(CipherCache& cache) {
    // If the lookup throws, loaded stays false and the caller's lock_guard still unlocks, so the
    // next call tries again.
    if (cache.loaded) return;
    int size = 0;
    cache.data = static_cast<const unsigned char*>(LoadResourceData("CIPHERCODE", "CODE", &size));
    cache.size = size;
    cache.loaded = true;
}

}  // namespace

const void* LoadResourceData(const char* name, const char* type, int* size) {
    res::Resource resource;
    return Checked(res::Find(type, name, &resource), resource, size);
}

const void* LoadResourceData(int id, const char* type, int* size) {
    res::Resource resource;
    return Checked(res::Find(type, id, &resource), resource, size);
}

const unsigned char* GetCipherCode() {
    CipherCache& cache = Cipher();
    std::lock_guard<std::mutex> guard(cache.lock);
    LoadCipher(cache);
    return cache.data;
}

int GetCipherCodeSize() {
    CipherCache& cache = Cipher();
    std::lock_guard<std::mutex> guard(cache.lock);
    LoadCipher(cache);
    return cache.size;
}

void ResetCipherCodeCache() {
    CipherCache& cache = Cipher();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.loaded = false;
    cache.data = nullptr;
    cache.size = 0;
}
