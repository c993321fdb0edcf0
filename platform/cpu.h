// What the processor offers: instructions beyond the baseline of the build,
// and how many processors the process may run on.
#pragma once

enum pf_cpu_feature_t {
    PF_CPU_BASELINE, // always present
    PF_CPU_AVX2,
    PF_CPU_AVX512F,
};

// True when the processor has the feature and the system saves its registers.
bool pf_cpu_has(pf_cpu_feature_t feature);

// The processors this process may run on (its affinity where the host has
// one); at least 1.
int pf_cpu_count();
