/*
 * Checks from C++ that vdot conjugates its first operand: (1 - 2i)(3 + 4i) = 11 - 2i.
 */
#include <veknor.h>

#include <cstdio>

int main() {
    veknor_f64c_t const a[1] = {{1, 2}}, b[1] = {{3, 4}};
    veknor_distance_t dot[2] = {0, 0};
    veknor_vdot_f64c(a, b, 1, dot);
    std::printf("vdot (%g, %g)\n", dot[0], dot[1]);
    return dot[0] == 11 && dot[1] == -2 ? 0 : 1;
}
