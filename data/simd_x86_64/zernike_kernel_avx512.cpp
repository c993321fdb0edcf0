// The general fit's accumulation kernel, compiled with AVX-512F (see the
// folder's CMake rules); it is only called where the processor has it.
#include "data/zernike_kernel_impl.h"

extern const zn_kernel_set_t zn_kernel_avx512;
const zn_kernel_set_t zn_kernel_avx512 =
    zn_kernel_set(ZN_KERNEL_AVX512, PF_CPU_AVX512F, zn_update_tiled<zn_v8_t, 4>);
