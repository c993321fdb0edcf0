// Builds without wide kernels: the plain one serves every processor.
#include "data/zernike_kernel.h"

std::span<const zn_kernel_set_t* const> zn_wide_kernels() { return {}; }
