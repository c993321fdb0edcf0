// The general fit's accumulation kernel in the build's baseline instructions.
#include "data/zernike_kernel_impl.h"

const zn_kernel_set_t zn_kernel_plain = zn_kernel_set(ZN_KERNEL_PLAIN, PF_CPU_BASELINE, zn_update);
