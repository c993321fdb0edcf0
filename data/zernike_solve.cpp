// Gaussian elimination with partial pivoting for the normal equations of the
// Zernike fits (at most 37 unknowns).
#include <cmath>
#include <utility>

#include "data/zernike.h"

namespace {

constexpr int ZN_SOLVE_COLS = ZN_MAX_TERMS + 1; // column 37 holds the right-hand side
constexpr double ZN_PIVOT_MIN = 1e-10;

} // namespace

err_code_t zn_solve(int n, int stride, const double* m, double* x, const double* b)
{
    if (n < 0 || n > ZN_MAX_TERMS)
        return ERR_BAD_PARAM;
    double a[ZN_MAX_TERMS][ZN_SOLVE_COLS] = {};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            a[i][j] = m[static_cast<long>(i) * stride + j];
        a[i][ZN_MAX_TERMS] = b[i];
    }

    for (int i = 0; i < n; ++i) {
        // Move to a later row only for a strictly larger magnitude, so ties keep the upper row.
        int pivot = i;
        for (int k = i + 1; k < n; ++k)
            if (std::fabs(a[k][i]) > std::fabs(a[pivot][i]))
                pivot = k;
        if (pivot != i)
            std::swap(a[pivot], a[i]);
        if (!(std::fabs(a[i][i]) >= ZN_PIVOT_MIN))
            return ERR_NO_UNIQUE_SOLUTION;
        for (int k = i + 1; k < n; ++k) {
            const double f = a[k][i] / a[i][i];
            a[k][i] = 0.0;
            for (int j = i + 1; j < ZN_SOLVE_COLS; ++j)
                a[k][j] -= f * a[i][j];
        }
    }

    double solution[ZN_MAX_TERMS];
    for (int i = n - 1; i >= 0; --i) {
        double v = a[i][ZN_MAX_TERMS];
        for (int l = i + 1; l < n; ++l)
            v -= a[i][l] * solution[l];
        solution[i] = v / a[i][i];
    }
    for (int i = 0; i < n; ++i)
        x[i] = solution[i];
    return 0;
}
