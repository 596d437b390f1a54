#include "platform/win_cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define QM_HAVE_CPUID 1
#endif

namespace win {

#if QM_HAVE_CPUID

bool HasCpuid() { return __get_cpuid_max(0, nullptr) != 0; }

bool Cpuid(std::uint32_t query, CpuidResult* out) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!out || !__get_cpuid(query, &a, &b, &c, &d)) return false;
    *out = {a, b, c, d};
    return true;
}

// Linux has saved SSE state on every processor that has it since long before
// any kernel this runs on; x86-64 requires it.
bool IsSseStateSaved() { return true; }

#else

bool HasCpuid() { return false; }
bool Cpuid(std::uint32_t, CpuidResult*) { return false; }
bool IsSseStateSaved() { return false; }

#endif

}  // namespace win
