// veknor_cdist and veknor_knn: argument checks, tiling over the kernel
// chosen once per call, threads or the caller's pool, and bounded top-k
// selection merged at the end.
//
// Work is cut into units (a block of a-rows times a block of b-rows for
// cdist; a block of queries times a range of the database for knn). Jobs
// take units from one shared counter until none is left, so any number of
// jobs in any order computes every unit exactly once, and each unit's
// results depend on nothing but its rows: splitting never changes a bit.

#include "batch.h"

#include "registry.h"

#include <emmintrin.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// glibc 2.34 moved pthread_create and pthread_join into libc.so.6 under a
// new version, GLIBC_2.34, and kept their first version there; before 2.34
// libpthread.so.0 defines it. Referring to the first version (and naming
// libpthread.so.0, a stub since 2.34) lets the shared library load on older
// systems too. The static library leaves it to the program's own link.
#ifdef VEKNOR_FIRST_THREAD_SYMBOLS
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.2.5");
#endif

namespace veknor::batch {
namespace {

using byte = std::uint8_t;

// ---- what a call computes -----------------------------------------------

bool is_complex_type(veknor_datatype_t datatype) noexcept {
    return datatype == datatype_f64c || datatype == datatype_f32c || datatype == datatype_f16c ||
           datatype == datatype_bf16c;
}

// Size of one scalar: the alignment rows and strides must keep.
std::size_t scalar_bytes(veknor_datatype_t datatype) noexcept {
    switch (datatype) {
    case datatype_f64:
    case datatype_f64c: return 8;
    case datatype_f32:
    case datatype_f32c: return 4;
    case datatype_f16:
    case datatype_f16c:
    case datatype_bf16:
    case datatype_bf16c: return 2;
    default: return 1;
    }
}

struct plan {
    dense_kernel pairwise;
    tile_kernel tile;
    std::size_t n;
    std::size_t words;      // result words per pair: 2 for complex dot and vdot
    std::size_t row_bytes;  // bytes of one input row
};

// Fills the results of a_rows x b_rows pairs; out_stride in bytes.
void measure_block(plan const& p, byte const* a, std::size_t a_stride, std::size_t a_rows, byte const* b,
                   std::size_t b_stride, std::size_t b_rows, double* out, std::size_t out_stride) noexcept {
    if (p.tile) return p.tile(a, a_stride, a_rows, b, b_stride, b_rows, p.n, out, out_stride);
    for (std::size_t i = 0; i < a_rows; ++i) {
        byte const* const row = a + i * a_stride;
        double* const results = reinterpret_cast<double*>(reinterpret_cast<byte*>(out) + i * out_stride);
        for (std::size_t j = 0; j < b_rows; ++j) p.pairwise(row, b + j * b_stride, p.n, results + j * p.words);
    }
}

// ---- argument checks ----------------------------------------------------

struct byte_range {
    std::uintptr_t begin = 0, end = 0;
};

bool overlap(byte_range x, byte_range y) noexcept {
    return x.begin != x.end && y.begin != y.end && x.begin < y.end && y.begin < x.end;
}

// The bytes a matrix of `count` rows of `row_bytes` at `stride` covers, from
// the first byte of its first row to the last byte of its last row; false
// when the matrix is unsound. Nothing is covered when nothing is touched.
bool matrix_range(void const* base, std::size_t count, std::size_t stride, std::size_t row_bytes,
                  std::size_t alignment, byte_range* range) noexcept {
    *range = {};
    if (count == 0 || row_bytes == 0) return true;
    if (!base) return false;
    std::uintptr_t const begin = reinterpret_cast<std::uintptr_t>(base);
    if (begin % alignment) return false;
    std::size_t extent = 0;
    if (count > 1) {
        if (stride < row_bytes || stride % alignment) return false;
        if (__builtin_mul_overflow(count - 1, stride, &extent)) return false;
    }
    if (__builtin_add_overflow(extent, row_bytes, &extent)) return false;
    std::uintptr_t end;
    if (__builtin_add_overflow(begin, extent, &end)) return false;
    *range = {begin, end};
    return true;
}

// ---- jobs and threads ---------------------------------------------------

// Below this many element pairs (pairs times n) per job a thread costs more
// than it saves.
constexpr std::size_t min_work_per_job = std::size_t(1) << 20;
// No call starts more threads than this, whatever `threads` says.
constexpr std::size_t max_jobs = 256;

std::size_t parallelism(veknor_batch_config_t const* config) noexcept {
    if (!config) return 1;
    std::size_t const wanted = config->threads ? config->threads : processor_count();
    return wanted < max_jobs ? wanted : max_jobs;
}

std::size_t job_count(veknor_batch_config_t const* config, std::size_t work, std::size_t units) noexcept {
    std::size_t jobs = parallelism(config);
    std::size_t const worth = work / min_work_per_job;
    if (jobs > worth) jobs = worth;
    if (jobs > units) jobs = units;
    return jobs ? jobs : 1;
}

struct thread_call {
    veknor_batch_job_t job;
    void* context;
    veknor_size_t index;
};

void* run_thread(void* argument) {
    thread_call const* call = static_cast<thread_call const*>(argument);
    call->job(call->context, call->index);
    return nullptr;
}

// Runs job(context, 0 .. jobs - 1) on the caller's pool or on threads of our
// own (the calling thread runs job 0), then job 0 once more on the calling
// thread: jobs take their units from a shared counter, so that last call
// finishes whatever a pool left undone or a thread that failed to start.
void run_jobs(veknor_batch_config_t const* config, std::size_t jobs, veknor_batch_job_t job,
              void* context) noexcept {
    if (jobs > 1 && config && config->parallel_for) {
        config->parallel_for(config->pool, jobs, job, context);
    } else if (jobs > 1) {
        pthread_t threads[max_jobs];
        thread_call calls[max_jobs];
        bool started[max_jobs];
        for (std::size_t t = 1; t < jobs; ++t) {
            calls[t] = {job, context, t};
            started[t] = pthread_create(&threads[t], nullptr, run_thread, &calls[t]) == 0;
        }
        job(context, 0);
        for (std::size_t t = 1; t < jobs; ++t)
            if (started[t]) pthread_join(threads[t], nullptr);
    }
    job(context, 0);
}

struct unit_counter {
    std::atomic<std::size_t> next{0};
    std::size_t count = 0;
    bool take(std::size_t* unit) noexcept {
        // Relaxed: the unit number is all a job learns here; results are
        // published by the join or by the pool's return.
        std::size_t const taken = next.fetch_add(1, std::memory_order_relaxed);
        if (taken >= count) return false;
        *unit = taken;
        return true;
    }
};

std::size_t ceiling_division(std::size_t x, std::size_t y) noexcept { return x / y + (x % y != 0); }

std::size_t clamp_size(std::size_t value, std::size_t low, std::size_t high) noexcept {
    return value < low ? low : value > high ? high : value;
}

// Rows of `row_bytes` that fit in `bytes`, kept within [low, high].
std::size_t rows_in(std::size_t bytes, std::size_t row_bytes, std::size_t low, std::size_t high) noexcept {
    return clamp_size(row_bytes ? bytes / row_bytes : high, low, high);
}

// Work of a batch in element pairs, saturating.
std::size_t work_of(std::size_t rows, std::size_t columns, std::size_t n) noexcept {
    std::size_t pairs, work;
    if (__builtin_mul_overflow(rows, columns, &pairs) || __builtin_mul_overflow(pairs, n ? n : 1, &work))
        return SIZE_MAX;
    return work;
}

// ---- cdist ----------------------------------------------------------------

struct cdist_work {
    plan p;
    byte const* a;
    std::size_t a_stride, a_count;
    byte const* b;
    std::size_t b_stride, b_count;
    double* result;
    std::size_t result_stride;
    std::size_t a_block, b_block, b_blocks;
    unit_counter units;
};

void cdist_unit(cdist_work const& w, std::size_t unit) noexcept {
    std::size_t const i = unit / w.b_blocks * w.a_block, j = unit % w.b_blocks * w.b_block;
    std::size_t const a_rows = w.a_count - i < w.a_block ? w.a_count - i : w.a_block;
    std::size_t const b_rows = w.b_count - j < w.b_block ? w.b_count - j : w.b_block;
    double* const out =
        reinterpret_cast<double*>(reinterpret_cast<byte*>(w.result) + i * w.result_stride) + j * w.p.words;
    measure_block(w.p, w.a + i * w.a_stride, w.a_stride, a_rows, w.b + j * w.b_stride, w.b_stride, b_rows, out,
                  w.result_stride);
}

void cdist_job(void* context, veknor_size_t) {
    cdist_work& w = *static_cast<cdist_work*>(context);
    std::size_t unit;
    while (w.units.take(&unit)) cdist_unit(w, unit);
}

// ---- knn ----------------------------------------------------------------

// The total order of candidates: by distance (descending for similarities),
// equal distances by the smaller index, NaN after every number.
bool ranks_before(double x, std::size_t i, double y, std::size_t j, bool descending) noexcept {
    bool const x_nan = x != x, y_nan = y != y;
    if (x_nan || y_nan) return x_nan == y_nan ? i < j : y_nan;
    if (x != y) return descending ? x > y : x < y;
    return i < j;
}

// A bounded heap of candidates kept in two parallel arrays, the candidate
// that ranks last on top, so that a better one replaces it in log k.
struct candidate_heap {
    double* distance;
    veknor_size_t* index;
    std::size_t size, capacity;
    bool descending;

    bool after(std::size_t x, std::size_t y) const noexcept {
        return ranks_before(distance[y], index[y], distance[x], index[x], descending);
    }
    void swap(std::size_t x, std::size_t y) noexcept {
        double const d = distance[x];
        distance[x] = distance[y], distance[y] = d;
        veknor_size_t const i = index[x];
        index[x] = index[y], index[y] = i;
    }
    void sift_down(std::size_t at, std::size_t end) noexcept {
        for (;;) {
            std::size_t worst = at;
            std::size_t const left = 2 * at + 1, right = left + 1;
            if (left < end && after(left, worst)) worst = left;
            if (right < end && after(right, worst)) worst = right;
            if (worst == at) return;
            swap(at, worst);
            at = worst;
        }
    }
    void offer(double d, std::size_t i) noexcept {
        if (size < capacity) {
            std::size_t at = size++;
            distance[at] = d, index[at] = i;
            while (at > 0 && after(at, (at - 1) / 2)) swap(at, (at - 1) / 2), at = (at - 1) / 2;
        } else if (capacity && ranks_before(d, i, distance[0], index[0], descending)) {
            distance[0] = d, index[0] = i;
            sift_down(0, size);
        }
    }
    // Candidates d[r] with indices first + r, in increasing index order:
    // once the heap is full, a candidate that ties with the last one kept
    // (or is a NaN) has the larger index and ranks after it, so only a
    // strictly better number can enter, and most are rejected by one
    // comparison with the last one kept.
    void offer_all(double const* d, std::size_t count, std::size_t first) noexcept {
        std::size_t r = 0;
        for (; r < count && size < capacity; ++r) offer(d[r], first + r);
        while (r < count && capacity) {
            double const last = distance[0];
            if (last != last) {  // NaN kept: any number enters
                offer(d[r], first + r), ++r;
                continue;
            }
            r = next_better(d, r, count, last);
            if (r < count) offer(d[r], first + r), ++r;
        }
    }
    // The first r >= from with d[r] a number strictly better than `last`,
    // or count: eight candidates per step by SSE2 comparisons (a NaN
    // compares false).
    std::size_t next_better(double const* d, std::size_t from, std::size_t count, double last) const noexcept {
        __m128d const bound = _mm_set1_pd(last);
        auto const better = [&](__m128d x) { return descending ? _mm_cmpgt_pd(x, bound) : _mm_cmplt_pd(x, bound); };
        std::size_t r = from;
        for (; r + 8 <= count; r += 8) {
            __m128d const any = _mm_or_pd(_mm_or_pd(better(_mm_loadu_pd(d + r)), better(_mm_loadu_pd(d + r + 2))),
                                          _mm_or_pd(better(_mm_loadu_pd(d + r + 4)), better(_mm_loadu_pd(d + r + 6))));
            if (_mm_movemask_pd(any)) break;
        }
        for (; r < count; ++r)
            if (descending ? d[r] > last : d[r] < last) return r;
        return count;
    }
    // Best first; the heap is spent.
    void sort() noexcept {
        for (std::size_t end = size; end > 1; --end) {
            swap(0, end - 1);
            sift_down(0, end - 1);
        }
    }
};

constexpr std::size_t max_query_block = 64;

struct knn_work {
    plan p;
    byte const* queries;
    std::size_t query_stride, query_count;
    byte const* database;
    std::size_t database_stride, database_count;
    std::size_t k;
    bool descending;
    veknor_size_t* indices;
    double* distances;

    std::size_t query_block, tile_rows;  // rows of a tile of the scan
    std::size_t ranges, range_rows;      // the database in `ranges` ranges of `range_rows`
    std::size_t range_capacity;          // candidates kept per query and range when ranges > 1
    double* tiles;                       // one tile of query_block x tile_rows per job
    double* kept_distances;              // ranges > 1: per (query, range), range_capacity each
    veknor_size_t* kept_indices;
    std::size_t* kept_sizes;
    unit_counter units;
};

void knn_job(void* context, veknor_size_t job) {
    knn_work& w = *static_cast<knn_work*>(context);
    double* const tile = w.tiles + job * w.query_block * w.tile_rows;
    std::size_t unit;
    while (w.units.take(&unit)) {
        std::size_t const q0 = unit / w.ranges * w.query_block, range = unit % w.ranges;
        std::size_t const queries = w.query_count - q0 < w.query_block ? w.query_count - q0 : w.query_block;
        std::size_t const d0 = range * w.range_rows;
        std::size_t const d1 = w.database_count - d0 < w.range_rows ? w.database_count : d0 + w.range_rows;

        candidate_heap heaps[max_query_block];
        for (std::size_t q = 0; q < queries; ++q) {
            std::size_t const query = q0 + q;
            if (w.ranges == 1) {
                // The outputs are the heaps' storage: no scratch per query.
                heaps[q] = {w.distances + query * w.k, w.indices + query * w.k, 0,
                            w.k < d1 - d0 ? w.k : d1 - d0, w.descending};
            } else {
                std::size_t const at = (query * w.ranges + range) * w.range_capacity;
                heaps[q] = {w.kept_distances + at, w.kept_indices + at, 0,
                            w.range_capacity < d1 - d0 ? w.range_capacity : d1 - d0, w.descending};
            }
        }
        for (std::size_t d = d0; d < d1; d += w.tile_rows) {
            std::size_t const rows = d1 - d < w.tile_rows ? d1 - d : w.tile_rows;
            measure_block(w.p, w.queries + q0 * w.query_stride, w.query_stride, queries,
                          w.database + d * w.database_stride, w.database_stride, rows, tile,
                          w.tile_rows * sizeof(double));
            for (std::size_t q = 0; q < queries; ++q) heaps[q].offer_all(tile + q * w.tile_rows, rows, d);
        }
        for (std::size_t q = 0; q < queries; ++q) {
            heaps[q].sort();
            if (w.ranges == 1) {
                for (std::size_t r = heaps[q].size; r < w.k; ++r)
                    heaps[q].distance[r] = __builtin_nan(""), heaps[q].index[r] = veknor_size_t(-1);
            } else {
                w.kept_sizes[(q0 + q) * w.ranges + range] = heaps[q].size;
            }
        }
    }
}

// Merges each query's sorted candidates of every range into its output row.
void merge_ranges(knn_work const& w) noexcept {
    for (std::size_t query = 0; query < w.query_count; ++query) {
        std::size_t const first = query * w.ranges;
        std::size_t taken[max_jobs * 2] = {};
        double* const distance = w.distances + query * w.k;
        veknor_size_t* const index = w.indices + query * w.k;
        for (std::size_t r = 0; r < w.k; ++r) {
            std::size_t best = w.ranges;
            for (std::size_t range = 0; range < w.ranges; ++range) {
                if (taken[range] == w.kept_sizes[first + range]) continue;
                std::size_t const at = (first + range) * w.range_capacity + taken[range];
                if (best == w.ranges) {
                    best = range;
                    continue;
                }
                std::size_t const at_best = (first + best) * w.range_capacity + taken[best];
                if (ranks_before(w.kept_distances[at], w.kept_indices[at], w.kept_distances[at_best],
                                 w.kept_indices[at_best], w.descending))
                    best = range;
            }
            if (best == w.ranges) {
                distance[r] = __builtin_nan(""), index[r] = veknor_size_t(-1);
                continue;
            }
            std::size_t const at = (first + best) * w.range_capacity + taken[best]++;
            distance[r] = w.kept_distances[at], index[r] = w.kept_indices[at];
        }
    }
}

}  // namespace

// ---- selection ------------------------------------------------------------


bool has_batch_form(veknor_metric_kind_t kind, veknor_datatype_t datatype) noexcept {
    switch (kind) {
    case metric_dot:
    case metric_vdot:
    case metric_cos:
    case metric_l2sq:
    case metric_l2:
    case metric_hamming:
    case metric_jaccard:
    case metric_kl:
    case metric_js: return find_row(kind, datatype) != nullptr;
    default: return false;
    }
}

bool select(veknor_metric_kind_t kind, veknor_datatype_t datatype, veknor_capability_t supported,
            veknor_capability_t allowed, selection* out) noexcept {
    if (!has_batch_form(kind, datatype)) return false;
    punned_kernel kernel = nullptr;
    veknor_capability_t reported = 0;
    veknor_find_kernel_punned(kind, datatype, supported, allowed, &kernel, &reported);
    if (!kernel) return false;
    tile_kernel tile = nullptr;
    for (kernel_link const& link : find_row(kind, datatype)->links)
        if (!tile && is_tile(link) && link.capability & supported & allowed && link.kernel)
            tile = reinterpret_cast<tile_kernel>(link.kernel);
    *out = {kind, datatype, kernel, tile};
    return true;
}

namespace {

// The public functions' selection of each row, made once with the detected
// capabilities: every thread that makes it stores the same values.
struct cached_selection {
    std::atomic<punned_kernel> pairwise{nullptr};
    std::atomic<tile_kernel> tile{nullptr};
    std::atomic<bool> made{false};
};
cached_selection selection_cache[128];

}  // namespace

bool select_best(veknor_metric_kind_t kind, veknor_datatype_t datatype, selection* out) noexcept {
    registry_row const* row = has_batch_form(kind, datatype) ? find_row(kind, datatype) : nullptr;
    std::size_t const slot = row ? std::size_t(row - registry) : 0;
    if (!row || slot >= sizeof selection_cache / sizeof selection_cache[0])
        return select(kind, datatype, veknor_capabilities(), VEKNOR_ALL_CAPABILITIES, out);
    cached_selection& cached = selection_cache[slot];
    if (cached.made.load(std::memory_order_acquire)) {
        *out = {kind, datatype, cached.pairwise.load(std::memory_order_relaxed), cached.tile.load(std::memory_order_relaxed)};
        return true;
    }
    if (!select(kind, datatype, veknor_capabilities(), VEKNOR_ALL_CAPABILITIES, out)) return false;
    cached.pairwise.store(out->pairwise, std::memory_order_relaxed);
    cached.tile.store(out->tile, std::memory_order_relaxed);
    cached.made.store(true, std::memory_order_release);
    return true;
}

veknor_size_t processor_count() noexcept {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int const count = CPU_COUNT(&allowed);
        if (count > 0) return veknor_size_t(count);
    }
    long const online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? veknor_size_t(online) : 1;
}

veknor_status_t cdist(selection const& chosen, void const* a, veknor_size_t a_count, veknor_size_t a_stride,
                      void const* b, veknor_size_t b_count, veknor_size_t b_stride, veknor_size_t n,
                      veknor_distance_t* result, veknor_size_t result_stride,
                      veknor_batch_config_t const* config) noexcept {
    std::size_t const words = is_complex_type(chosen.datatype) ? 2 : 1;
    std::size_t const scalar = scalar_bytes(chosen.datatype);
    std::size_t row_bytes, result_row;
    if (__builtin_mul_overflow(n, scalar * words, &row_bytes) ||
        __builtin_mul_overflow(b_count, words * sizeof(double), &result_row))
        return veknor_error_argument;
    byte_range a_range, b_range, result_range;
    if (!matrix_range(a, a_count, a_stride, row_bytes, scalar, &a_range) ||
        !matrix_range(b, b_count, b_stride, row_bytes, scalar, &b_range) ||
        !matrix_range(result, a_count, result_stride, result_row, sizeof(double), &result_range))
        return veknor_error_argument;
    if (overlap(result_range, a_range) || overlap(result_range, b_range)) return veknor_error_argument;
    if (a_count == 0 || b_count == 0) return veknor_ok;

    cdist_work w;
    w.p = {reinterpret_cast<dense_kernel>(chosen.pairwise), chosen.tile, n, words, row_bytes};
    // Empty rows are never read: no pointer arithmetic on a null base.
    w.a = static_cast<byte const*>(a), w.a_stride = row_bytes ? a_stride : 0, w.a_count = a_count;
    w.b = static_cast<byte const*>(b), w.b_stride = row_bytes ? b_stride : 0, w.b_count = b_count;
    w.result = result, w.result_stride = result_stride;
    // Tiles block their rectangles for the caches themselves; pairs one by
    // one keep a block of b-rows in the level-2 cache while the a-rows of
    // the unit pass over it.
    w.a_block = chosen.tile ? 64 : 16;
    w.b_block = chosen.tile ? 1024 : rows_in(std::size_t(256) << 10, row_bytes, 4, 64);
    w.b_blocks = ceiling_division(b_count, w.b_block);
    w.units.count = ceiling_division(a_count, w.a_block) * w.b_blocks;
    std::size_t const jobs = job_count(config, work_of(a_count, b_count, n), w.units.count);
    if (jobs == 1) {
        // This thread alone, without the shared counter: small batches pay
        // for nothing they do not use.
        for (std::size_t unit = 0; unit < w.units.count; ++unit) cdist_unit(w, unit);
        return veknor_ok;
    }
    run_jobs(config, jobs, cdist_job, &w);
    return veknor_ok;
}

veknor_status_t knn(selection const& chosen, void const* queries, veknor_size_t query_count,
                    veknor_size_t query_stride, void const* database, veknor_size_t database_count,
                    veknor_size_t database_stride, veknor_size_t n, veknor_size_t k, veknor_size_t* indices,
                    veknor_distance_t* distances, veknor_batch_config_t const* config) noexcept {
    if (is_complex_type(chosen.datatype)) return veknor_error_unsupported;
    std::size_t const scalar = scalar_bytes(chosen.datatype);
    std::size_t row_bytes, slots, out_bytes;
    if (__builtin_mul_overflow(n, scalar, &row_bytes) || __builtin_mul_overflow(query_count, k, &slots) ||
        __builtin_mul_overflow(slots, sizeof(double), &out_bytes))
        return veknor_error_argument;
    byte_range query_range, database_range, index_range, distance_range;
    if (!matrix_range(queries, query_count, query_stride, row_bytes, scalar, &query_range) ||
        !matrix_range(database, database_count, database_stride, row_bytes, scalar, &database_range) ||
        !matrix_range(indices, slots ? 1 : 0, 0, out_bytes, sizeof(veknor_size_t), &index_range) ||
        !matrix_range(distances, slots ? 1 : 0, 0, out_bytes, sizeof(double), &distance_range))
        return veknor_error_argument;
    if (overlap(index_range, query_range) || overlap(index_range, database_range) ||
        overlap(distance_range, query_range) || overlap(distance_range, database_range) ||
        overlap(index_range, distance_range))
        return veknor_error_argument;
    if (slots == 0) return veknor_ok;

    knn_work w;
    w.p = {reinterpret_cast<dense_kernel>(chosen.pairwise), chosen.tile, n, 1, row_bytes};
    w.queries = static_cast<byte const*>(queries), w.query_stride = row_bytes ? query_stride : 0;
    w.query_count = query_count;
    w.database = static_cast<byte const*>(database), w.database_stride = row_bytes ? database_stride : 0;
    w.database_count = database_count;
    w.k = k, w.descending = chosen.kind == metric_dot;
    w.indices = indices, w.distances = distances;
    // Tiles take a block of queries at a time against a tile of database
    // rows; pairs one by one, fewer queries.
    w.query_block = chosen.tile ? max_query_block : 16;
    w.tile_rows = chosen.tile ? rows_in(std::size_t(512) << 10, row_bytes, 64, 1024)
                              : rows_in(std::size_t(128) << 10, row_bytes, 16, 256);

    // Many queries: each unit scans the whole database for a block of them.
    // Few: the database is split into ranges too, so that every job has
    // work, and each query's ranges are merged at the end.
    std::size_t const query_blocks = ceiling_division(query_count, w.query_block);
    std::size_t const wanted = job_count(config, work_of(query_count, database_count, n), SIZE_MAX);
    w.ranges = 1;
    if (database_count && query_blocks < 2 * wanted && wanted > 1) {
        w.ranges = ceiling_division(2 * wanted, query_blocks);
        std::size_t const most = ceiling_division(database_count, w.tile_rows);
        if (w.ranges > most) w.ranges = most;
        if (w.ranges > 2 * max_jobs) w.ranges = 2 * max_jobs;
        if (w.ranges < 1) w.ranges = 1;
    }
    w.range_rows = database_count ? ceiling_division(database_count, w.ranges) : 1;
    w.ranges = database_count ? ceiling_division(database_count, w.range_rows) : 1;  // none of them empty
    w.range_capacity = k < w.range_rows ? k : w.range_rows;
    w.units.count = query_blocks * w.ranges;
    std::size_t const jobs = wanted < w.units.count ? wanted : w.units.count;

    // All scratch memory in one block, taken before anything is written.
    std::size_t tile_bytes, kept = 0, kept_bytes = 0, total;
    if (__builtin_mul_overflow(jobs * w.query_block * w.tile_rows, sizeof(double), &tile_bytes))
        return veknor_error_memory;
    if (w.ranges > 1 &&
        (__builtin_mul_overflow(query_count * w.ranges, w.range_capacity, &kept) ||
         __builtin_mul_overflow(kept, sizeof(double) + sizeof(veknor_size_t), &kept_bytes)))
        return veknor_error_memory;
    std::size_t const sizes_bytes = w.ranges > 1 ? query_count * w.ranges * sizeof(std::size_t) : 0;
    if (__builtin_add_overflow(tile_bytes, kept_bytes, &total) || __builtin_add_overflow(total, sizes_bytes, &total))
        return veknor_error_memory;
    byte* const scratch = static_cast<byte*>(malloc(total));
    if (!scratch) return veknor_error_memory;
    w.tiles = reinterpret_cast<double*>(scratch);
    w.kept_distances = reinterpret_cast<double*>(scratch + tile_bytes);
    w.kept_indices = reinterpret_cast<veknor_size_t*>(scratch + tile_bytes + kept * sizeof(double));
    w.kept_sizes = reinterpret_cast<std::size_t*>(scratch + tile_bytes + kept_bytes);

    run_jobs(config, jobs, knn_job, &w);
    if (w.ranges > 1) merge_ranges(w);
    free(scratch);
    return veknor_ok;
}

}  // namespace veknor::batch

// ---- exported entry points ----------------------------------------------

extern "C" VEKNOR_API veknor_status_t veknor_cdist(veknor_metric_kind_t kind, veknor_datatype_t datatype,
                                                   void const* a, veknor_size_t a_count, veknor_size_t a_stride,
                                                   void const* b, veknor_size_t b_count, veknor_size_t b_stride,
                                                   veknor_size_t n, veknor_distance_t* result,
                                                   veknor_size_t result_stride,
                                                   veknor_batch_config_t const* config) {
    veknor::batch::selection chosen;
    if (!veknor::batch::select_best(kind, datatype, &chosen)) return veknor_error_unsupported;
    return veknor::batch::cdist(chosen, a, a_count, a_stride, b, b_count, b_stride, n, result, result_stride,
                                config);
}

extern "C" VEKNOR_API veknor_status_t veknor_knn(veknor_metric_kind_t kind, veknor_datatype_t datatype,
                                                 void const* queries, veknor_size_t query_count,
                                                 veknor_size_t query_stride, void const* database,
                                                 veknor_size_t database_count, veknor_size_t database_stride,
                                                 veknor_size_t n, veknor_size_t k, veknor_size_t* indices,
                                                 veknor_distance_t* distances, veknor_batch_config_t const* config) {
    veknor::batch::selection chosen;
    if (!veknor::batch::select_best(kind, datatype, &chosen)) return veknor_error_unsupported;
    return veknor::batch::knn(chosen, queries, query_count, query_stride, database, database_count,
                              database_stride, n, k, indices, distances, config);
}
