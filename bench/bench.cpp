// Times every kernel of the registry on every capability level this
// processor runs, every public entry point of the shipped shared object, and
// the baselines a user would pick instead, on the same buffers, at the same
// sizes, in one interleaved run (Google Benchmark's random interleaving).
//
// Names are "<measure>/<candidate>/<n>": "cos_f32/skylake/1536",
// "cos_f32/entry/1536", "cos_f32/openblas/1536", "memory_f32/pass/16777216".
// Own flags, before Google Benchmark's: --pages=huge|small (default huge),
// --vector-mib=N (size of each operand buffer, default 64: the memory-bound
// size), --shared-object=PATH, --check-baselines (only check that every
// baseline agrees with the serial kernel, then exit).

#include "baselines.h"
#include "core/entry_points.h"
#include "core/registry.h"
#include "inputs.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef VEKNOR_SHARED_OBJECT
#define VEKNOR_SHARED_OBJECT ""
#endif

namespace {

using namespace veknor;
using namespace veknor::bench;

// ---- sizes -----------------------------------------------------------------

std::vector<std::size_t> const vector_dimensions = {16, 128, 256, 768, 1536, 4096, 65536};
// Byte vectors are often short (quantised embeddings, hnswlib's integer
// space), where a kernel's fixed cost decides: more sizes up to 256, around
// the 64-byte blocks.
std::vector<std::size_t> const short_byte_dimensions = {32, 64, 96, 192};
std::vector<std::size_t> const matrix_dimensions = {16, 128, 768, 1536};

// The dimension at which both operands fill their buffers: far beyond the
// last-level cache with the default 64 MiB per operand.
std::size_t memory_bound_dimension(veknor_datatype_t datatype) { return vector_bytes() / element_bytes(datatype); }

enum class shape_kind { dense, sparse, paired_sparse, curved, fma, wsum };

shape_kind shape_of(veknor_metric_kind_t kind) {
    switch (kind) {
    case metric_intersect: return shape_kind::sparse;
    case metric_y:
    case metric_z: return shape_kind::paired_sparse;
    case metric_bilinear:
    case metric_mahalanobis: return shape_kind::curved;
    case metric_fma: return shape_kind::fma;
    case metric_wsum: return shape_kind::wsum;
    default: return shape_kind::dense;
    }
}

std::vector<std::size_t> dimensions_for(veknor_metric_kind_t kind, veknor_datatype_t datatype) {
    switch (shape_of(kind)) {
    case shape_kind::curved: {
        // The n x n matrix must fit its buffer.
        std::vector<std::size_t> sizes;
        for (std::size_t n : matrix_dimensions)
            if (n * n * element_bytes(datatype) <= vector_bytes()) sizes.push_back(n);
        return sizes;
    }
    case shape_kind::sparse:
    case shape_kind::paired_sparse: {
        // Sets of u16 members fill their universe beyond 16384 members.
        std::vector<std::size_t> sizes;
        for (std::size_t n : vector_dimensions)
            if (datatype == datatype_u32 || n <= 16384) sizes.push_back(n);
        return sizes;
    }
    default: {
        // Every size that fits the buffers, then the buffers' whole length.
        std::size_t const largest = memory_bound_dimension(datatype);
        std::vector<std::size_t> sizes;
        for (std::size_t n : vector_dimensions)
            if (n < largest) sizes.push_back(n);
        if (shape_of(kind) == shape_kind::dense && (datatype == datatype_i8 || datatype == datatype_u8))
            sizes.insert(sizes.end(), short_byte_dimensions.begin(), short_byte_dimensions.end());
        std::sort(sizes.begin(), sizes.end());
        sizes.push_back(largest);
        return sizes;
    }
    }
}

// Bytes a call reads (and, for the element-wise operations, writes).
std::size_t bytes_touched(veknor_metric_kind_t kind, veknor_datatype_t datatype, std::size_t n) {
    std::size_t const element = element_bytes(datatype);
    switch (shape_of(kind)) {
    case shape_kind::curved: return (2 * n + n * n) * element;
    case shape_kind::fma: return 4 * n * element;
    case shape_kind::wsum: return 3 * n * element;
    default: return 2 * n * element;
    }
}

// ---- candidates --------------------------------------------------------------

// The shipped shared object, for the entry points and the kernels a user
// gets; the static objects only tell which kernels exist and their names.
struct shipped_library {
    void* handle = nullptr;
    decltype(&veknor_find_kernel_punned) find_kernel = veknor_find_kernel_punned;
    decltype(&veknor_capabilities) capabilities = veknor_capabilities;

    explicit shipped_library(char const* path) {
        if (path && *path) handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "note: cannot load %s (%s); timing the statically linked kernels\n", path,
                         dlerror());
            return;
        }
        find_kernel = reinterpret_cast<decltype(find_kernel)>(dlsym(handle, "veknor_find_kernel_punned"));
        capabilities = reinterpret_cast<decltype(capabilities)>(dlsym(handle, "veknor_capabilities"));
        if (!find_kernel || !capabilities) {
            std::fprintf(stderr, "note: %s lacks the selector; timing the statically linked kernels\n", path);
            find_kernel = veknor_find_kernel_punned, capabilities = veknor_capabilities, handle = nullptr;
        }
    }
    punned_kernel entry_point(char const* name) const {
        return handle ? reinterpret_cast<punned_kernel>(dlsym(handle, name)) : nullptr;
    }
};

struct candidate {
    std::string name;  // capability, "entry" or a baseline's name
    punned_kernel kernel;
    bool baseline = false;
};

std::vector<candidate> candidates_for(registry_row const& row, shipped_library const& library) {
    std::vector<candidate> found;
    veknor_capability_t const supported = library.capabilities();
    for (kernel_link const& link : row.links) {
        if (!is_pairwise(link) || !(supported & link.capability)) continue;
        punned_kernel kernel = nullptr;
        veknor_capability_t reported = 0;
        library.find_kernel(row.kind, row.datatype, supported, link.capability, &kernel, &reported);
        if (kernel) found.push_back({capability_name(link.capability), kernel, false});
    }
    // The entry point, once it has a kernel to bind (else it only writes NaN).
    if (!found.empty())
        for (std::size_t i = 0; i < entry_point_count; ++i)
            if (entry_points[i].kind == row.kind && entry_points[i].datatype == row.datatype)
                if (punned_kernel kernel = library.entry_point(entry_points[i].name))
                    found.insert(found.begin(), {"entry", kernel, false});
    auto add_dense = [&](dense_baseline const* table, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (table[i].kind == row.kind && table[i].datatype == row.datatype)
                found.push_back({table[i].name, reinterpret_cast<punned_kernel>(table[i].kernel), true});
    };
    add_dense(plain_loops, plain_loop_count);
    add_dense(fast_math_loops, fast_math_loop_count);
    add_dense(library_peers, library_peer_count);
    if (row.kind == metric_intersect)
        for (std::size_t i = 0; i < plain_set_loop_count; ++i)
            if (plain_set_loops[i].datatype == row.datatype)
                found.push_back(
                    {plain_set_loops[i].name, reinterpret_cast<punned_kernel>(plain_set_loops[i].kernel), true});
    return found;
}

// ---- timed calls ---------------------------------------------------------------

struct timed_call {
    veknor_metric_kind_t kind;
    veknor_datatype_t datatype;
    punned_kernel kernel;
    std::size_t n;
};

void run_call(benchmark::State& state, timed_call const call) {
    double result[2] = {0, 0};
    switch (shape_of(call.kind)) {
    case shape_kind::dense: {
        vector_operands const& in = vector_operands_for(call.datatype);
        auto const kernel = reinterpret_cast<dense_kernel>(call.kernel);
        for (auto _ : state) {
            kernel(in.a, in.b, call.n, result);
            benchmark::DoNotOptimize(result);
        }
        break;
    }
    case shape_kind::sparse:
    case shape_kind::paired_sparse: {
        set_operands const& in = set_operands_for(call.datatype, call.n);
        if (shape_of(call.kind) == shape_kind::sparse) {
            auto const kernel = reinterpret_cast<sparse_kernel>(call.kernel);
            for (auto _ : state) {
                kernel(in.a, in.b, in.length, in.length, result);
                benchmark::DoNotOptimize(result);
            }
        } else {
            auto const kernel = reinterpret_cast<paired_sparse_kernel>(call.kernel);
            for (auto _ : state) {
                kernel(in.a, in.b, nullptr, nullptr, in.length, in.length, result);
                benchmark::DoNotOptimize(result);
            }
        }
        break;
    }
    case shape_kind::curved: {
        vector_operands const& in = vector_operands_for(call.datatype);
        auto const kernel = reinterpret_cast<curved_kernel>(call.kernel);
        for (auto _ : state) {
            kernel(in.a, in.b, in.c, call.n, result);
            benchmark::DoNotOptimize(result);
        }
        break;
    }
    case shape_kind::fma: {
        vector_operands const& in = vector_operands_for(call.datatype);
        auto const kernel = reinterpret_cast<fma_kernel>(call.kernel);
        for (auto _ : state) {
            kernel(in.a, in.b, in.c, call.n, 0.5, 0.25, in.output);
            benchmark::ClobberMemory();
        }
        break;
    }
    case shape_kind::wsum: {
        vector_operands const& in = vector_operands_for(call.datatype);
        auto const kernel = reinterpret_cast<wsum_kernel>(call.kernel);
        for (auto _ : state) {
            kernel(in.a, in.b, call.n, 0.3, 0.7, in.output);
            benchmark::ClobberMemory();
        }
        break;
    }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(bytes_touched(call.kind, call.datatype, call.n)));
    state.counters["n"] = double(call.n);
}

void run_memory_pass(benchmark::State& state, veknor_datatype_t datatype) {
    vector_operands const& in = vector_operands_for(datatype);
    double result = 0;
    for (auto _ : state) {
        memory_pass(in.a, in.b, in.bytes, &result);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(2 * in.bytes));
}

std::string measure_name(veknor_metric_kind_t kind, veknor_datatype_t datatype) {
    return std::string(metric_name(kind)) + "_" + datatype_name(datatype);
}

void register_everything(shipped_library const& library) {
    std::vector<veknor_datatype_t> memory_bound_datatypes;
    for (std::size_t r = 0; r < registry_size; ++r) {
        registry_row const& row = registry[r];
        std::vector<candidate> const candidates = candidates_for(row, library);
        if (candidates.empty()) continue;
        for (std::size_t n : dimensions_for(row.kind, row.datatype))
            for (candidate const& c : candidates) {
                std::string const name = measure_name(row.kind, row.datatype) + "/" + c.name + "/" + std::to_string(n);
                timed_call const call{row.kind, row.datatype, c.kernel, n};
                benchmark::RegisterBenchmark(name.c_str(), run_call, call)->Unit(benchmark::kNanosecond);
            }
        bool const dense = shape_of(row.kind) == shape_kind::dense;
        if (dense && std::find(memory_bound_datatypes.begin(), memory_bound_datatypes.end(), row.datatype) ==
                         memory_bound_datatypes.end())
            memory_bound_datatypes.push_back(row.datatype);
    }
    // One plain pass per element type, over the very buffers its kernels read.
    for (veknor_datatype_t datatype : memory_bound_datatypes) {
        std::string const name = std::string("memory_") + datatype_name(datatype) + "/pass/" +
                                 std::to_string(memory_bound_dimension(datatype));
        benchmark::RegisterBenchmark(name.c_str(), run_memory_pass, datatype)->Unit(benchmark::kNanosecond);
    }
}

// A baseline that computes something else would make every comparison with
// it meaningless: each is checked against veknor's serial kernel on the very
// operands it is timed on. Returns the number of disagreements, reported on
// stderr and in the run's context.
int check_baselines(shipped_library const& library) {
    int disagreements = 0;
    std::string list;
    for (std::size_t r = 0; r < registry_size; ++r) {
        registry_row const& row = registry[r];
        shape_kind const shape = shape_of(row.kind);
        if (shape != shape_kind::dense && shape != shape_kind::sparse) continue;
        std::vector<candidate> const candidates = candidates_for(row, library);
        auto const serial = std::find_if(candidates.begin(), candidates.end(),
                                         [](candidate const& c) { return c.name == "serial"; });
        if (serial == candidates.end()) continue;
        std::size_t const n = std::min<std::size_t>(1536, memory_bound_dimension(row.datatype));
        auto evaluate = [&](punned_kernel kernel) {
            double result[2] = {0, 0};
            if (shape == shape_kind::sparse) {
                set_operands const& in = set_operands_for(row.datatype, n);
                reinterpret_cast<sparse_kernel>(kernel)(in.a, in.b, in.length, in.length, result);
            } else {
                vector_operands const& in = vector_operands_for(row.datatype);
                reinterpret_cast<dense_kernel>(kernel)(in.a, in.b, n, result);
            }
            return result[0];
        };
        double const expected = evaluate(serial->kernel);
        for (candidate const& c : candidates) {
            if (!c.baseline) continue;
            double const got = evaluate(c.kernel);
            // Cosine distances are compared absolutely (the serial kernel's root
            // estimates allow 1.3e-3); divergences loosely (logarithms differ).
            double const tolerance = row.kind == metric_cos ? 2e-3 * (1 + std::fabs(expected))
                                     : row.kind == metric_kl || row.kind == metric_js ? 1e-2 * std::fabs(expected)
                                                                                      : 1e-3 * std::fabs(expected);
            if (!(std::fabs(got - expected) <= tolerance + 1e-12)) {
                ++disagreements;
                std::string const what = measure_name(row.kind, row.datatype) + "/" + c.name;
                std::fprintf(stderr, "warning: %s gives %.9g where the serial kernel gives %.9g (n=%zu)\n",
                             what.c_str(), got, expected, n);
                list += (list.empty() ? "" : " ") + what;
            }
        }
    }
    benchmark::AddCustomContext("baseline_disagreements", list.empty() ? "none" : list);
    return disagreements;
}

std::string capability_names(veknor_capability_t mask) {
    std::string names;
    for (std::size_t i = level_count; i-- > 0;)
        if (mask & levels[i].capability) names += std::string(names.empty() ? "" : " ") + levels[i].name;
    return names;
}

// Removes the flags this program reads itself before Google Benchmark sees them.
char const* take_flag(int& argc, char** argv, char const* prefix) {
    std::size_t const length = std::strlen(prefix);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, length) == 0) {
            char const* value = argv[i] + length;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            return value;
        }
    return nullptr;
}

// The core's clock while this benchmark runs, in GHz: a chain of dependent
// additions retires one per cycle, so its rate is the clock. The report
// divides GB/s by it to compare kernels with the load and FMA ports' peaks.
double measured_clock_ghz() {
    double best = 0;
    for (int trial = 0; trial < 5; ++trial) {
        std::uint64_t x = 0;
        long const iterations = 50000000;
        auto const start = std::chrono::steady_clock::now();
        for (long i = 0; i < iterations; ++i)
            __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
        std::chrono::duration<double> const seconds = std::chrono::steady_clock::now() - start;
        best = std::max(best, 4.0 * double(iterations) / seconds.count() / 1e9);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (char const* pages = take_flag(argc, argv, "--pages="))
        set_page_policy(std::strcmp(pages, "small") == 0 ? page_policy::small : page_policy::huge);
    if (char const* mib = take_flag(argc, argv, "--vector-mib=")) set_vector_bytes(std::size_t(std::atoll(mib)) << 20);
    char const* shared_object = take_flag(argc, argv, "--shared-object=");
    bool const check_only = take_flag(argc, argv, "--check-baselines") != nullptr;
    shipped_library const library(shared_object ? shared_object : VEKNOR_SHARED_OBJECT);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    prepare_library_peers(vector_bytes());
    benchmark::AddCustomContext("veknor_capabilities", capability_names(library.capabilities()));
    std::string every_level;
    for (capability_level const& level : levels)
        every_level += std::string(every_level.empty() ? "" : " ") + level.name;
    benchmark::AddCustomContext("veknor_levels", every_level);  // least preferred first
    benchmark::AddCustomContext("veknor_library", library.handle ? "shared object" : "static objects");
    benchmark::AddCustomContext("pages", page_policy_name());
    benchmark::AddCustomContext("transparent_hugepage", system_huge_page_setting());
    benchmark::AddCustomContext("vector_bytes", std::to_string(vector_bytes()));
    benchmark::AddCustomContext("library_peers", library_peers_built);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%.2f", measured_clock_ghz());
    benchmark::AddCustomContext("clock_ghz", clock);
    int const disagreements = check_baselines(library);
    if (check_only) return disagreements ? 1 : 0;
    register_everything(library);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
