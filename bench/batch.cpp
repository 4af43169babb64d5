// The batch benchmark: veknor_cdist and veknor_knn against what a user would
// run for the same job (OpenBLAS sgemm, oneDNN's int8 GEMM, FAISS flat
// search, a loop of pairwise calls, a plain read of the same bytes), in one
// process, the candidates of each cell taking turns round by round so that a
// busy machine slows them alike. One thread unless a cell says otherwise.
//
//   veknor_batch_bench [--rounds=N] [--only=CELL,CELL] [--out=FILE.json]
//
// Cells: spatial128 spatial768 spatial1536 bits stream small knn threads
// haswell128 haswell768 haswell1536 (the haswell level's batch against its
// pairwise kernels one pair at a time and sgemm: run those cells with
// OPENBLAS_CORETYPE=Haswell for OpenBLAS's kernel of the same width).
// Every cell of one thread runs pinned to the last processor the process may
// use, the threads cell on all of them.
// Prints one line per candidate (median time, spread) and writes every
// round's time to the JSON file for bench/report.py. The Python peers
// (scipy, scikit-learn) are timed by bench/batch_peers.py.

#include <sched.h>
#include <veknor.h>

#include "core/batch.h"

#ifdef VEKNOR_BENCH_OPENBLAS
#include <cblas.h>
#endif
#ifdef VEKNOR_BENCH_DNNL
#include <oneapi/dnnl/dnnl.h>
#endif
#ifdef VEKNOR_BENCH_FAISS
#include <faiss/IndexFlat.h>
#include <omp.h>
#endif
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef VEKNOR_BENCH_OPENBLAS
extern "C" void openblas_set_num_threads(int);
#endif

namespace {

// ---- cells and their rounds ---------------------------------------------------

struct candidate {
    std::string name;
    std::function<void()> run;
    std::vector<double> seconds;  // one per round
};

struct cell {
    std::string name;   // "2048 x 2048 rows, n = 768"
    std::string what;   // which comparison, for the report
    std::vector<candidate> candidates;
    std::vector<std::shared_ptr<void>> data;  // what the candidates read, alive while the cell is
};

std::size_t processors_allowed();

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One timing of a candidate: calls repeated until at least 20 ms have passed,
// the time per call.
double time_once(std::function<void()> const& run) {
    std::size_t calls = 0;
    double const start = now();
    double elapsed = 0;
    do {
        run();
        ++calls;
        elapsed = now() - start;
    } while (elapsed < 0.02);
    return elapsed / double(calls);
}

void run_cell(cell& c, int rounds) {
    for (candidate& k : c.candidates) k.run();  // warm caches, pages and lazy bindings
    for (int round = 0; round < rounds; ++round)
        for (std::size_t turn = 0; turn < c.candidates.size(); ++turn) {
            candidate& k = c.candidates[(turn + std::size_t(round)) % c.candidates.size()];
            k.seconds.push_back(time_once(k.run));
        }
    std::printf("%s\n", c.name.c_str());
    for (candidate const& k : c.candidates) {
        std::vector<double> sorted = k.seconds;
        std::sort(sorted.begin(), sorted.end());
        std::printf("  %-34s %10.3f ms  (%.3f .. %.3f)\n", k.name.c_str(), sorted[sorted.size() / 2] * 1e3,
                    sorted.front() * 1e3, sorted.back() * 1e3);
    }
    std::fflush(stdout);
}

void write_json(std::vector<cell> const& cells, char const* path) {
    FILE* out = std::fopen(path, "w");
    if (!out) {
        std::perror(path);
        return;
    }
    std::fprintf(out, "{\"processors\": %zu, \"cells\": [\n", processors_allowed());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::fprintf(out, "  {\"name\": \"%s\", \"what\": \"%s\", \"candidates\": {", cells[i].name.c_str(),
                     cells[i].what.c_str());
        for (std::size_t k = 0; k < cells[i].candidates.size(); ++k) {
            std::fprintf(out, "%s\"%s\": [", k ? ", " : "", cells[i].candidates[k].name.c_str());
            for (std::size_t r = 0; r < cells[i].candidates[k].seconds.size(); ++r)
                std::fprintf(out, "%s%.9g", r ? ", " : "", cells[i].candidates[k].seconds[r]);
            std::fprintf(out, "]");
        }
        std::fprintf(out, "}}%s\n", i + 1 < cells.size() ? "," : "");
    }
    std::fprintf(out, "]}\n");
    std::fclose(out);
}

// ---- data -------------------------------------------------------------------

template <typename element>
std::vector<element> random_rows(std::size_t count, std::uint32_t seed, element low, element high) {
    std::vector<element> data(count);
    std::mt19937 random(seed);
    if constexpr (std::is_floating_point_v<element>) {
        std::uniform_real_distribution<element> value(low, high);
        for (element& x : data) x = value(random);
    } else {
        std::uniform_int_distribution<int> value(low, high);
        for (element& x : data) x = element(value(random));
    }
    return data;
}

veknor_batch_config_t const one_thread{1, nullptr, nullptr};

char const* kind_name(veknor_metric_kind_t kind) {
    switch (kind) {
    case metric_dot: return "dot";
    case metric_cos: return "cos";
    case metric_l2sq: return "l2sq";
    default: return "?";
    }
}

// The processors this process may run on when it starts. Cells of one
// thread run pinned to the last of them (migrations between cores of a
// shared host move single figures by 10 % and more); the threads cell on
// all of them.
cpu_set_t const& processors_given() {
    static cpu_set_t const given = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_SET(0, &set);
        return set;
    }();
    return given;
}

std::size_t processors_allowed() { return std::size_t(CPU_COUNT(&processors_given())); }

void pin(bool to_one) {
    cpu_set_t set = processors_given();
    if (to_one) {
        int last = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) last = cpu;
        CPU_ZERO(&set);
        CPU_SET(last, &set);
    }
    sched_setaffinity(0, sizeof set, &set);
}

// A cdist call as a candidate.
std::function<void()> cdist(veknor_metric_kind_t kind, veknor_datatype_t datatype, void const* a, std::size_t a_rows,
                            void const* b, std::size_t b_rows, std::size_t n, std::size_t element_bytes,
                            double* out, veknor_batch_config_t const* config = &one_thread) {
    return [=] {
        if (veknor_cdist(kind, datatype, a, a_rows, n * element_bytes, b, b_rows, n * element_bytes, n, out,
                         b_rows * sizeof(double), config) != veknor_ok)
            std::abort();
    };
}

// A plain read of `bytes` with four AVX-512 chains: what the memory gives.
double read_pass(float const* data, std::size_t count) {
    __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        s0 = _mm512_add_ps(s0, _mm512_loadu_ps(data + i));
        s1 = _mm512_add_ps(s1, _mm512_loadu_ps(data + i + 16));
        s2 = _mm512_add_ps(s2, _mm512_loadu_ps(data + i + 32));
        s3 = _mm512_add_ps(s3, _mm512_loadu_ps(data + i + 48));
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)));
}

// ---- the cells ----------------------------------------------------------------

// f32 cdist at 2048 x 2048 against sgemm on the same product, and the other
// element types against f32 at the same n (and oneDNN's int8 GEMM).
cell spatial_cell(std::size_t n) {
    std::size_t const rows = 2048;
    static std::vector<double> out(rows * rows);
    auto a = std::make_shared<std::vector<float>>(random_rows<float>(rows * n, 1, -1, 1));
    auto b = std::make_shared<std::vector<float>>(random_rows<float>(rows * n, 2, -1, 1));
    auto ai = std::make_shared<std::vector<std::int8_t>>(random_rows<std::int8_t>(rows * n, 3, -128, 127));
    auto bi = std::make_shared<std::vector<std::int8_t>>(random_rows<std::int8_t>(rows * n, 4, -128, 127));
    auto au = std::make_shared<std::vector<std::uint8_t>>(random_rows<std::uint8_t>(rows * n, 5, 0, 255));
    auto bu = std::make_shared<std::vector<std::uint8_t>>(random_rows<std::uint8_t>(rows * n, 6, 0, 255));
    auto ah = std::make_shared<std::vector<std::uint16_t>>(rows * n), bh = std::make_shared<std::vector<std::uint16_t>>(rows * n);
    for (std::size_t i = 0; i < rows * n; ++i) (*ah)[i] = f32_to_bf16((*a)[i]), (*bh)[i] = f32_to_bf16((*b)[i]);

    cell c{"2048 x 2048 rows, n = " + std::to_string(n), "spatial", {}, {}};
    c.data = {a, b, ai, bi, au, bu, ah, bh};
    auto add = [&](std::string name, std::function<void()> run) { c.candidates.push_back({name, run, {}}); };
    add("veknor dot f32", cdist(metric_dot, datatype_f32, a->data(), rows, b->data(), rows, n, 4, out.data()));
    add("veknor cos f32", cdist(metric_cos, datatype_f32, a->data(), rows, b->data(), rows, n, 4, out.data()));
    add("veknor l2sq f32", cdist(metric_l2sq, datatype_f32, a->data(), rows, b->data(), rows, n, 4, out.data()));
#ifdef VEKNOR_BENCH_OPENBLAS
    static std::vector<float> product(rows * rows);
    add("openblas sgemm", [a, b, n] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(rows), int(n), 1.0f, a->data(), int(n),
                    b->data(), int(n), 0.0f, product.data(), int(rows));
    });
#endif
    for (veknor_metric_kind_t kind : {metric_dot, metric_cos, metric_l2sq}) {
        std::string const name = kind_name(kind);
        add("veknor " + name + " i8", cdist(kind, datatype_i8, ai->data(), rows, bi->data(), rows, n, 1, out.data()));
        add("veknor " + name + " u8", cdist(kind, datatype_u8, au->data(), rows, bu->data(), rows, n, 1, out.data()));
    }
    add("veknor dot bf16", cdist(metric_dot, datatype_bf16, ah->data(), rows, bh->data(), rows, n, 2, out.data()));
    add("veknor cos bf16", cdist(metric_cos, datatype_bf16, ah->data(), rows, bh->data(), rows, n, 2, out.data()));
#ifdef VEKNOR_BENCH_DNNL
    static std::vector<std::int32_t> integers(rows * rows);
    // C = A B', no offsets ('F': one fixed offset of C, here 0).
    add("onednn gemm s8s8s32", [ai, bi, n] {
        std::int32_t const zero = 0;
        dnnl_gemm_s8s8s32('N', 'T', 'F', rows, rows, dnnl_dim_t(n), 1.0f, ai->data(), dnnl_dim_t(n), 0, bi->data(),
                          dnnl_dim_t(n), 0, 0.0f, integers.data(), rows, &zero);
    });
    add("onednn gemm u8s8s32", [au, bi, n] {
        std::int32_t const zero = 0;
        dnnl_gemm_u8s8s32('N', 'T', 'F', rows, rows, dnnl_dim_t(n), 1.0f, au->data(), dnnl_dim_t(n), 0, bi->data(),
                          dnnl_dim_t(n), 0, 0.0f, integers.data(), rows, &zero);
    });
#endif
    return c;
}

// Hamming and Jaccard over 4096 x 4096 rows of 1024 bits against a loop of
// the pairwise calls.
cell bits_cell() {
    std::size_t const rows = 4096, n = 128;
    static std::vector<double> out(rows * rows);
    auto a = std::make_shared<std::vector<std::uint8_t>>(random_rows<std::uint8_t>(rows * n, 7, 0, 255));
    auto b = std::make_shared<std::vector<std::uint8_t>>(random_rows<std::uint8_t>(rows * n, 8, 0, 255));
    cell c{"4096 x 4096 rows of 1024 bits", "bits", {}, {}};
    c.data = {a, b};
    c.candidates.push_back({"veknor hamming b8", cdist(metric_hamming, datatype_b8, a->data(), rows, b->data(), rows, n, 1, out.data()), {}});
    c.candidates.push_back({"veknor jaccard b8", cdist(metric_jaccard, datatype_b8, a->data(), rows, b->data(), rows, n, 1, out.data()), {}});
    for (bool jaccard : {false, true})
        c.candidates.push_back({jaccard ? "loop of veknor_jaccard_b8" : "loop of veknor_hamming_b8",
                                [a, b, jaccard] {
                                    for (std::size_t i = 0; i < rows; ++i)
                                        for (std::size_t j = 0; j < rows; ++j)
                                            (jaccard ? veknor_jaccard_b8 : veknor_hamming_b8)(
                                                &(*a)[i * n], &(*b)[j * n], n, &out[i * rows + j]);
                                },
                                {}});
    return c;
}

// One query against 1 GiB of f32 rows of 128 against reading those bytes.
cell stream_cell() {
    std::size_t const n = 128, rows = (std::size_t(1) << 30) / (n * 4);
    auto database = std::make_shared<std::vector<float>>(random_rows<float>(rows * n, 9, -1, 1));
    auto query = std::make_shared<std::vector<float>>(random_rows<float>(n, 10, -1, 1));
    static std::vector<double> out(rows);
    static double sink;
    cell c{"one query, 1 GiB of f32 rows of 128", "stream", {}, {}};
    c.data = {database, query};
    for (veknor_metric_kind_t kind : {metric_dot, metric_l2sq, metric_cos})
        c.candidates.push_back({std::string("veknor ") + kind_name(kind) + " f32",
                                cdist(kind, datatype_f32, query->data(), 1, database->data(), rows, n, 4, out.data()), {}});
    c.candidates.push_back({"read pass", [database] { sink += read_pass(database->data(), database->size()); }, {}});
    return c;
}

// 4 x 4 rows of 16 against sixteen pairwise calls.
cell small_cell() {
    std::size_t const n = 16;
    auto a = std::make_shared<std::vector<float>>(random_rows<float>(4 * n, 11, -1, 1));
    auto b = std::make_shared<std::vector<float>>(random_rows<float>(4 * n, 12, -1, 1));
    static double out[16];
    cell c{"4 x 4 rows of 16 f32", "small", {}, {}};
    c.data = {a, b};
    for (veknor_metric_kind_t kind : {metric_dot, metric_cos, metric_l2sq}) {
        auto pairwise = kind == metric_dot ? veknor_dot_f32 : kind == metric_cos ? veknor_cos_f32 : veknor_l2sq_f32;
        std::string const name = kind_name(kind);
        c.candidates.push_back({"veknor cdist " + name, [a, b, kind] {
                                    for (int r = 0; r < 1000; ++r)
                                        veknor_cdist(kind, datatype_f32, a->data(), 4, n * 4, b->data(), 4, n * 4, n,
                                                     out, 32, nullptr);
                                }, {}});
        c.candidates.push_back({"16 calls of veknor_" + name + "_f32", [a, b, pairwise] {
                                    for (int r = 0; r < 1000; ++r)
                                        for (int i = 0; i < 4; ++i)
                                            for (int j = 0; j < 4; ++j)
                                                pairwise(&(*a)[i * n], &(*b)[j * n], n, &out[i * 4 + j]);
                                }, {}});
    }
    return c;
}

// k = 10 nearest of 100 queries among 1,000,000 rows of 128 f32: knn, cdist
// on the same data, FAISS flat search.
cell knn_cell() {
    std::size_t const queries = 100, rows = 1000000, n = 128, k = 10;
    auto database = std::make_shared<std::vector<float>>(random_rows<float>(rows * n, 13, 0, 1));
    auto query = std::make_shared<std::vector<float>>(random_rows<float>(queries * n, 14, 0, 1));
    static std::vector<double> table(queries * rows), distances(queries * k);
    static std::vector<veknor_size_t> indices(queries * k);
    cell c{"k = 10 of 100 queries among 1,000,000 rows of 128 f32", "knn", {}, {}};
    c.data = {database, query};
    for (veknor_metric_kind_t kind : {metric_l2sq, metric_dot}) {
        std::string const name = kind_name(kind);
        c.candidates.push_back({"veknor knn " + name, [=] {
                                    veknor_knn(kind, datatype_f32, query->data(), queries, n * 4, database->data(),
                                               rows, n * 4, n, k, indices.data(), distances.data(), &one_thread);
                                }, {}});
        c.candidates.push_back({"veknor cdist " + name,
                                cdist(kind, datatype_f32, query->data(), queries, database->data(), rows, n, 4,
                                      table.data()), {}});
    }
#ifdef VEKNOR_BENCH_FAISS
    auto l2 = std::make_shared<faiss::IndexFlatL2>(n);
    auto ip = std::make_shared<faiss::IndexFlatIP>(n);
    l2->add(rows, database->data());
    ip->add(rows, database->data());
    static std::vector<float> found(queries * k);
    static std::vector<faiss::Index::idx_t> ids(queries * k);
    c.candidates.push_back({"faiss IndexFlatL2", [=] { l2->search(queries, query->data(), k, found.data(), ids.data()); }, {}});
    c.candidates.push_back({"faiss IndexFlatIP", [=] { ip->search(queries, query->data(), k, found.data(), ids.data()); }, {}});
#endif
    return c;
}

// The haswell level alone (what a processor without AVX-512 runs): f32 cdist
// at 2048 x 2048 through its batch tiles and through its pairwise kernels one
// pair at a time, against sgemm on the same product; the other floating
// types against the same pairs one by one.
cell haswell_cell(std::size_t n) {
    std::size_t const rows = 2048;
    static std::vector<double> out(rows * rows);
    auto a = std::make_shared<std::vector<float>>(random_rows<float>(rows * n, 1, -1, 1));
    auto b = std::make_shared<std::vector<float>>(random_rows<float>(rows * n, 2, -1, 1));
    auto ad = std::make_shared<std::vector<double>>(a->begin(), a->end());
    auto bd = std::make_shared<std::vector<double>>(b->begin(), b->end());
    auto ah = std::make_shared<std::vector<std::uint16_t>>(rows * n), bh = std::make_shared<std::vector<std::uint16_t>>(rows * n);
    for (std::size_t i = 0; i < rows * n; ++i) (*ah)[i] = f32_to_bf16((*a)[i]), (*bh)[i] = f32_to_bf16((*b)[i]);
    cell c{"haswell level, 2048 x 2048 rows, n = " + std::to_string(n), "haswell", {}, {}};
    c.data = {a, b, ad, bd, ah, bh};
    auto add = [&](veknor_metric_kind_t kind, veknor_datatype_t datatype, char const* type, void const* x,
                   void const* y, std::size_t bytes, bool tiled) {
        veknor::batch::selection chosen;
        if (!veknor::batch::select(kind, datatype, veknor_capabilities(), cap_serial | cap_haswell, &chosen))
            std::abort();
        if (!tiled) chosen.tile = nullptr;
        c.candidates.push_back({std::string(tiled ? "veknor " : "pairwise ") + kind_name(kind) + " " + type,
                                [=] {
                                    if (veknor::batch::cdist(chosen, x, rows, n * bytes, y, rows, n * bytes, n,
                                                             out.data(), rows * sizeof(double), &one_thread))
                                        std::abort();
                                },
                                {}});
    };
    for (bool tiled : {true, false})
        for (veknor_metric_kind_t kind : {metric_dot, metric_cos, metric_l2sq})
            add(kind, datatype_f32, "f32", a->data(), b->data(), 4, tiled);
    for (bool tiled : {true, false}) {
        add(metric_dot, datatype_f64, "f64", ad->data(), bd->data(), 8, tiled);
        add(metric_dot, datatype_bf16, "bf16", ah->data(), bh->data(), 2, tiled);
    }
#ifdef VEKNOR_BENCH_OPENBLAS
    static std::vector<float> product(rows * rows);
    c.candidates.push_back({"openblas sgemm", [a, b, n] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(rows), int(n), 1.0f, a->data(), int(n),
                    b->data(), int(n), 0.0f, product.data(), int(rows));
    }, {}});
#endif
    return c;
}

// Threads of the library against one thread on a compute-bound cdist.
cell threads_cell() {
    std::size_t const rows = 2048, n = 768;
    auto a = std::make_shared<std::vector<float>>(random_rows<float>(rows * n, 15, -1, 1));
    auto b = std::make_shared<std::vector<float>>(random_rows<float>(rows * n, 16, -1, 1));
    static std::vector<double> out(rows * rows);
    std::size_t const processors = processors_allowed();
    cell c{"2048 x 2048 rows of 768 f32, dot, by threads", "threads", {}, {}};
    c.data = {a, b};
    static std::vector<veknor_batch_config_t> configs;
    configs.clear();
    for (std::size_t t = 1; t <= processors; t *= 2) configs.push_back({t, nullptr, nullptr});
    if (configs.back().threads != processors) configs.push_back({processors, nullptr, nullptr});
    for (veknor_batch_config_t const& config : configs)
        c.candidates.push_back({"veknor " + std::to_string(config.threads) + " threads",
                                cdist(metric_dot, datatype_f32, a->data(), rows, b->data(), rows, n, 4, out.data(), &config),
                                {}});
    return c;
}

char const* take(int argc, char** argv, char const* prefix) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return argv[i] + std::strlen(prefix);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int const rounds = take(argc, argv, "--rounds=") ? std::atoi(take(argc, argv, "--rounds=")) : 7;
    char const* only = take(argc, argv, "--only=");
    char const* out = take(argc, argv, "--out=");
#ifdef VEKNOR_BENCH_OPENBLAS
    openblas_set_num_threads(1);
#endif
#ifdef VEKNOR_BENCH_FAISS
    omp_set_num_threads(1);
#endif
    std::printf("veknor batch benchmark: %d rounds, %zu processors for threads = 0\n", rounds, processors_allowed());
    std::vector<std::pair<char const*, std::function<cell()>>> const makers = {
        {"spatial128", [] { return spatial_cell(128); }},
        {"spatial768", [] { return spatial_cell(768); }},
        {"spatial1536", [] { return spatial_cell(1536); }},
        {"bits", bits_cell},
        {"stream", stream_cell},
        {"small", small_cell},
        {"knn", knn_cell},
        {"threads", threads_cell},
        {"haswell128", [] { return haswell_cell(128); }},
        {"haswell768", [] { return haswell_cell(768); }},
        {"haswell1536", [] { return haswell_cell(1536); }},
    };
    std::vector<cell> cells;
    for (auto const& [key, make] : makers) {
        if (only && !std::strstr(only, key)) continue;
        pin(std::strcmp(key, "threads") != 0);
        cells.push_back(make());
        run_cell(cells.back(), rounds);
        // Frees the cell's data.
        for (candidate& k : cells.back().candidates) k.run = nullptr;
        cells.back().data.clear();
    }
    if (out) write_json(cells, out);
    return 0;
}
