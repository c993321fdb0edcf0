// The wide kernels of x86-64 builds.
#include "data/zernike_kernel.h"

extern const zn_kernel_set_t zn_kernel_avx2;
extern const zn_kernel_set_t zn_kernel_avx512;

std::span<const zn_kernel_set_t* const> zn_wide_kernels()
{
    static const zn_kernel_set_t* const kernels[] = {&zn_kernel_avx512, &zn_kernel_avx2};
    return kernels;
}
