/*
 * Checks the C interface from a plain C program: it calls two kernels, prints versions and
 * results, then exits 2 for an unsuitable version, 1 for a wrong value and 0 otherwise.
 */
#include <veknor.h>
#include <stdio.h>

int main(void) {
    veknor_f32_t const a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    veknor_distance_t dot = 0, l2sq = 0;
    uint32_t const version = veknor_version();
    veknor_dot_f32(a, b, 3, &dot);
    veknor_l2sq_f32(a, b, 3, &l2sq);
    printf("veknor %u.%u.%u (built against %d.%d.%d), capabilities 0x%x, dot %g, l2sq %g\n", version / 10000,
           version / 100 % 100, version % 100, VEKNOR_VERSION_MAJOR, VEKNOR_VERSION_MINOR, VEKNOR_VERSION_PATCH,
           veknor_capabilities(), dot, l2sq);
    /* The check the header recommends: same major, at least this version. */
    if (version / 10000 != VEKNOR_VERSION_MAJOR || version < VEKNOR_VERSION) return 2;
    /* 4 + 10 + 18 = 32 and 9 + 9 + 9 = 27, both exact in floating point. */
    return dot == 32 && l2sq == 27 ? 0 : 1;
}
