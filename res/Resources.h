#pragma once
// Built-in resources: files under res/ compiled into the program, looked up
// by type and by name or number, as module resources are.
#include <cstddef>

namespace res {

struct Resource {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// Both return false when no resource of that type and name or id exists.
bool Find(const char* type, const char* name, Resource* out);
bool Find(const char* type, int id, Resource* out);

}  // namespace res
