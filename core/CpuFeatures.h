#pragma once

// Instruction sets beyond the build's baseline, asked of the CPU at run time. Code using them is
// compiled with a target attribute and only called when these say so.

#if defined(__x86_64__) || defined(__i386__)
 #define KORVALO_X86 1
#else
 #define KORVALO_X86 0
#endif

namespace CpuFeatures
{
#if KORVALO_X86
// __builtin_cpu_supports also checks that the system saves the wide registers. Safe during
// static initialisation: the CPU model is read first.
inline bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

inline bool hasAvx512() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx2");
}
#else
inline bool hasAvx2() noexcept { return false; }
inline bool hasAvx512() noexcept { return false; }
#endif
} // namespace CpuFeatures
