/* The C side of the JavaScript batch benchmark: times veknor_knn on the rows
 * the JavaScript side wrote to a file, one thread, and a plain streaming read
 * of the same database (the memory bound of one pass), interleaved.
 *   knn_native <file> <rows> <dimensions> <k> <repetitions>
 * The file holds one f32 query row, then the database rows. Prints
 * {"knn": ns, "read": ns}: medians of the repetitions. */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <veknor.h>

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

static int ascending(void const* x, void const* y) {
    double const a = *(double const*)x, b = *(double const*)y;
    return (a > b) - (a < b);
}

static double median(double* values, int count) {
    qsort(values, count, sizeof *values, ascending);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* 32 partial sums: the compiler keeps them in four vector registers, so the
 * pass runs at the speed of memory rather than of one chain of additions. */
static float read_all(float const* data, size_t count) {
    float sums[32] = {0};
    size_t i = 0;
    for (; i + 32 <= count; i += 32)
        for (int j = 0; j < 32; ++j) sums[j] += data[i + j];
    for (; i < count; ++i) sums[0] += data[i];
    float total = 0;
    for (int j = 0; j < 32; ++j) total += sums[j];
    return total;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s file rows dimensions k repetitions\n", argv[0]);
        return 2;
    }
    size_t const rows = strtoull(argv[2], NULL, 10), dimensions = strtoull(argv[3], NULL, 10);
    size_t const k = strtoull(argv[4], NULL, 10);
    int const repetitions = atoi(argv[5]);
    float* data = malloc((rows + 1) * dimensions * sizeof(float));
    FILE* file = fopen(argv[1], "rb");
    if (!data || !file || fread(data, sizeof(float), (rows + 1) * dimensions, file) != (rows + 1) * dimensions) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    fclose(file);
    float const* query = data;
    float const* database = data + dimensions;
    veknor_size_t* indices = malloc(k * sizeof *indices);
    veknor_distance_t* distances = malloc(k * sizeof *distances);
    double* knn_times = malloc(repetitions * sizeof(double));
    double* read_times = malloc(repetitions * sizeof(double));
    veknor_batch_config_t const config = {1, NULL, NULL};
    volatile float sink = 0;
    for (int r = -1; r < repetitions; ++r) { /* the first round warms up */
        double const start = now_ns();
        veknor_status_t const status =
            veknor_knn(metric_cos, datatype_f32, query, 1, dimensions * sizeof(float), database, rows,
                       dimensions * sizeof(float), dimensions, k, indices, distances, &config);
        double const middle = now_ns();
        sink += read_all(database, rows * dimensions);
        double const end = now_ns();
        if (status != veknor_ok) {
            fprintf(stderr, "veknor_knn returned %d\n", (int)status);
            return 1;
        }
        if (r >= 0) knn_times[r] = middle - start, read_times[r] = end - middle;
    }
    printf("{\"knn\": %.0f, \"read\": %.0f, \"first\": %llu}\n", median(knn_times, repetitions),
           median(read_times, repetitions), (unsigned long long)indices[0]);
    return 0;
}
