#include <windows.h>

#include "platform/cpu.h"

bool pf_cpu_has(pf_cpu_feature_t feature)
{
    // These answers include whether the system saves the wider registers.
    switch (feature) {
    case PF_CPU_BASELINE:
        return true;
    case PF_CPU_AVX2:
        return IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) != 0;
    case PF_CPU_AVX512F:
        return IsProcessorFeaturePresent(PF_AVX512F_INSTRUCTIONS_AVAILABLE) != 0;
    }
    return false;
}

int pf_cpu_count()
{
    // A process confined to some processors counts only those.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        for (; process != 0; process &= process - 1)
            ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}
