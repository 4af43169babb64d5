#include <veknor.h>
#include <stdio.h>

int main(void) {
    veknor_f32_t const a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    veknor_distance_t dot = 0, l2sq = 0;
    veknor_dot_f32(a, b, 3, &dot);
    veknor_l2sq_f32(a, b, 3, &l2sq);
    printf("capabilities 0x%x, dot %g, l2sq %g\n", veknor_capabilities(), dot, l2sq);
    return dot == 32 && l2sq == 27 ? 0 : 1;
}
