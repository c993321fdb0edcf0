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
