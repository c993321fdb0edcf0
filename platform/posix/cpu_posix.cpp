#include <sched.h>
#include <unistd.h>

#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace {

// The register state that the system saves on a context switch (XCR0).
unsigned long long pf_saved_state()
{
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}

} // namespace

bool pf_cpu_has(pf_cpu_feature_t feature)
{
    if (feature == PF_CPU_BASELINE)
        return true;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &a, &b, &c, &d))
        return false;
    constexpr unsigned osxsave = 1u << 27;
    if ((c & osxsave) == 0)
        return false;
    const unsigned long long state = pf_saved_state();
    constexpr unsigned long long sse_avx = 0x6; // XMM and YMM
    constexpr unsigned long long avx512 = 0xE0; // opmask, ZMM 0-15 upper halves, ZMM 16-31
    __cpuid_count(7, 0, a, b, c, d);
    switch (feature) {
    case PF_CPU_AVX2:
        return (state & sse_avx) == sse_avx && (b & (1u << 5)) != 0;
    case PF_CPU_AVX512F:
        return (state & (sse_avx | avx512)) == (sse_avx | avx512) && (b & (1u << 16)) != 0;
    default:
        return false;
    }
}

#else

bool pf_cpu_has(pf_cpu_feature_t feature) { return feature == PF_CPU_BASELINE; }

#endif

int pf_cpu_count()
{
    // A process confined to some processors (taskset, a container's share)
    // counts only those.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}
