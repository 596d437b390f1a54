/*
 * Reads the processor's CPUID leaves once into a file-level record, and the queries test its bits.
 * Before DetectCpu, and on processors without CPUID, every query answers false.
 */
#include "core/Cpu.h"

#include <cstdint>

#include "platform/win_cpu.h"

namespace {

struct CpuFeatures {
    bool hasCpuid = false;
    std::uint32_t maxStandard = 0;
    std::uint32_t maxExtended = 0;
    std::uint32_t standardBits = 0;
    std::uint32_t extendedBits = 0;
    bool sseUsable = false;
};

CpuFeatures features;

constexpr std::uint32_t kSseBit = 1u << 25;
constexpr std::uint32_t k3DNowBit = 1u << 31;

}  // namespace

void DetectCpu() {
    // Cleared first, so a repeated call keeps nothing from the previous one.
    features = CpuFeatures();
    features.hasCpuid = win::HasCpuid();
    if (!features.hasCpuid) return;
    win::CpuidResult r;
    if (win::Cpuid(0, &r)) features.maxStandard = r.eax;
    if (win::Cpuid(0x80000000u, &r)) features.maxExtended = r.eax;
    if (features.maxStandard >= 1 && win::Cpuid(1, &r)) features.standardBits = r.edx;
    // The extended leaf is queried only when the highest extended leaf reaches it.
    if (features.maxExtended >= 0x80000001u && win::Cpuid(0x80000001u, &r)) features.extendedBits = r.edx;
    // Cached here, so HasSse below needs no call into the platform.
    features.sseUsable = IsSseUsable();
}

// Asks the platform each time, unlike HasSse, which uses the cached answer.
bool IsSseUsable() { return (features.standardBits & kSseBit) != 0 && win::IsSseStateSaved(); }

bool HasSse() { return (features.standardBits & kSseBit) != 0 && features.sseUsable; }

bool Has3DNow() { return (features.extendedBits & k3DNowBit) != 0; }
