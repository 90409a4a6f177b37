#include "geo/vector_state.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define ZELM_X86_64 1
#endif

namespace zelm::geo {

#ifdef ZELM_X86_64
namespace {

bool HasAvx()
{
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
}

// Whether XGETBV with ECX = 1 tells which state components are in use (CPUID leaf 0Dh, sub-leaf 1,
// EAX bit 2).
bool CanAskInUse()
{
    static const bool can = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!HasAvx() || __get_cpuid_max(0, nullptr) < 0xD)
            return false;
        __cpuid_count(0xD, 1, a, b, c, d);
        return (a & 4u) != 0;
    }();
    return can;
}

__attribute__((target("avx"))) void ZeroUpper() { _mm256_zeroupper(); }

}  // namespace

void ClearUpperVectorState()
{
    if (HasAvx())
        ZeroUpper();
}

bool UpperVectorStateInUse(bool* known)
{
    *known = CanAskInUse();
    if (!*known)
        return false;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1u));
    (void)high;
    return (low & 4u) != 0;  // bit 2: the AVX state (the upper halves of YMM0-15)
}

#else

void ClearUpperVectorState() {}

bool UpperVectorStateInUse(bool* known)
{
    *known = false;
    return false;
}

#endif

}  // namespace zelm::geo
