#pragma once
// Processor identification (CPUID). Every answer is false on processors
// other than x86, where the engine takes its plain code paths.
#include <cstdint>

namespace win {

struct CpuidResult {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

bool HasCpuid();
// Runs one query; false without CPUID or when the query lies beyond the
// highest one of its range (standard from 0, extended from 0x80000000).
bool Cpuid(std::uint32_t query, CpuidResult* out);
// Whether the system saves SSE register state, so SSE instructions run.
bool IsSseStateSaved();

}  // namespace win
