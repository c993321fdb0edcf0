// What the processor offers beyond the baseline instructions of the build.
#pragma once

enum pf_cpu_feature_t {
    PF_CPU_BASELINE, // always present
    PF_CPU_AVX2,
    PF_CPU_AVX512F,
};

// True when the processor has the feature and the system saves its registers.
bool pf_cpu_has(pf_cpu_feature_t feature);
