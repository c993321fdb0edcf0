// The general fit's accumulation kernel, compiled with AVX2 (see the folder's
// CMake rules); it is only called where the processor has it.
#include "data/zernike_kernel_impl.h"

extern const zn_kernel_set_t zn_kernel_avx2;
const zn_kernel_set_t zn_kernel_avx2 =
    zn_kernel_set(ZN_KERNEL_AVX2, PF_CPU_AVX2, zn_update_tiled<zn_v4_t, 3>);
