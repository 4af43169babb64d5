// The library's main job in one screen: what this processor supports, which
// kernel every entry point binds, a few results, how much faster the bound
// kernels are than the portable ones and than a plain loop, and a batch.

#include "bench/baselines.h"
#include "core/batch.h"
#include "core/entry_points.h"
#include "core/registry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The slot holds a bare function pointer, so the name is recovered by searching the registry row
// of the same kind and datatype for that address. The null test has to come first: links left out
// of the build and unused slots also hold a null kernel, so a null pointer would match one of them
// and return its name.
char const* bound_kernel_name(veknor::entry_point const& entry) {
    punned_kernel const kernel = entry.slot->load();
    if (!kernel) return "(unbound)";
    if (veknor::registry_row const* row = veknor::find_row(entry.kind, entry.datatype))
        for (veknor::kernel_link const& link : row->links)
            if (link.kernel == kernel) return link.name;
    return "(unknown)";
}

void print_capabilities() {
    veknor_capability_t const capabilities = veknor_capabilities();
    std::printf("Capabilities of this processor: 0x%04x =", capabilities);
    // Levels are stored least preferred first, so counting down prints the most preferred first.
    // The decrement inside the condition lets the unsigned index reach 0 without wrapping in the
    // body.
    for (std::size_t i = veknor::level_count; i-- > 0;)
        if (capabilities & veknor::levels[i].capability) std::printf(" %s", veknor::levels[i].name);
    std::printf("\n");
    // A compiler that cannot build a level, or -DVEKNOR_LEVELS, leaves it out.
    bool complete = true;
    for (veknor::capability_level const& level : veknor::levels)
        if (!level.built) {
            // The flag also serves as the separator: the first missing level prints the heading,
            // later ones a comma. It then decides whether a newline is due.
            std::printf("%s %s", complete ? "Levels left out of this build:" : ",", level.name);
            complete = false;
        }
    if (!complete) std::printf("\n");
}

void print_bindings() {
    std::printf("\nKernel bound by each entry point:\n");
    // The complex bilinear forms bind on first use.
    double scratch[2];
    // With n = 0 there are no elements to read, so null operands will do, but a complex result
    // still takes two doubles, hence the size of scratch. These calls must precede the loop below,
    // which reads the slots as they stand.
    veknor_bilinear_f64c(nullptr, nullptr, nullptr, 0, scratch);
    veknor_bilinear_f32c(nullptr, nullptr, nullptr, 0, scratch);
    veknor_bilinear_f16c(nullptr, nullptr, nullptr, 0, scratch);
    veknor_bilinear_bf16c(nullptr, nullptr, nullptr, 0, scratch);
    for (std::size_t i = 0; i < veknor::entry_point_count; ++i) {
        veknor::entry_point const& entry = veknor::entry_points[i];
        std::printf("  %-24s -> %s\n", entry.name, bound_kernel_name(entry));
    }
}

void print_results() {
    std::printf("\nA few results:\n");
    veknor_f32_t const a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    double dot, cosine, euclidean;
    // 1*4 + 2*5 + 3*6 = 32. The squared norms are 14 and 77, so the cosine distance is 1 -
    // 32/sqrt(1078), about 0.025368, and the euclidean distance is sqrt(27), about 5.196152.
    veknor_dot_f32(a, b, 3, &dot);
    veknor_cos_f32(a, b, 3, &cosine);
    veknor_l2_f32(a, b, 3, &euclidean);
    std::printf("  a = [1 2 3], b = [4 5 6]: dot %g, cosine distance %.6f, euclidean %.6f\n", dot, cosine,
                euclidean);

    veknor_b8_t const x[2] = {0xFF, 0x0F}, y[2] = {0x0F, 0x0F};
    double hamming, jaccard;
    // The length counts bytes, not bits. The first bytes differ in their four high bits and the
    // second bytes agree, so hamming gives 4; 8 bits are set in both operands and 12 in at least
    // one.
    veknor_hamming_b8(x, y, 2, &hamming);
    veknor_jaccard_b8(x, y, 2, &jaccard);
    std::printf("  bits ff0f vs 0f0f: hamming %g, jaccard %.4f\n", hamming, jaccard);

    veknor_f32_t const p[2] = {0.5f, 0.5f}, q[2] = {0.9f, 0.1f}, r[2] = {1, 0}, s[2] = {0, 1};
    double kl, js;
    // The sum is 0.5 log(0.5/0.9) + 0.5 log(0.5/0.1), that is 0.5 log(25/9). The order of the
    // arguments matters, since KL is not symmetric.
    veknor_kl_f32(p, q, 2, &kl);
    veknor_js_f32(r, s, 2, &js);
    std::printf("  KL((.5,.5) || (.9,.1)) %.5f, JS distance of disjoint distributions %.5f\n", kl, js);

    veknor_u32_t const set_a[4] = {1, 3, 5, 7}, set_b[3] = {3, 4, 5};
    double common;
    // Both sets must be strictly increasing. The two lengths follow the two pointers, and the
    // count, 2 here for 3 and 5, comes back as a double.
    veknor_intersect_u32(set_a, set_b, 4, 3, &common);
    std::printf("  |{1,3,5,7} & {3,4,5}| = %g\n", common);

    veknor_f64c_t const i_unit = {0, 1}, one = {1, 0};
    double form[2];
    // Nothing is conjugated, so the real part is -1; conjugating the first operand would give +1.
    // The result is stored as real part, then imaginary part.
    veknor_bilinear_f64c(&i_unit, &i_unit, &one, 1, form);
    std::printf("  bilinear form i * 1 * i = %g%+gi\n", form[0], form[1]);

    veknor_f32_t out[3];
    veknor_wsum_f32(a, b, 3, 0.5, 0.25, out);
    std::printf("  0.5 a + 0.25 b = [%g %g %g]\n", out[0], out[1], out[2]);
}

// Nanoseconds per call of each kernel: the candidates take turns, round by
// round, so that a busy machine slows them alike; the median round counts.
std::vector<double> time_interleaved(std::vector<dense_kernel> const& kernels, void const* a, void const* b,
                                     std::size_t n) {
    constexpr int rounds = 9;
    // Longer vectors get fewer calls, so a round costs about the same at any size: n = 1536 gives
    // 1048576 / 1552 = 675 calls. The 16 keeps the divisor above zero for n = 0, and the maximum
    // keeps at least one call for huge n.
    std::size_t const calls = std::max<std::size_t>(1, (1u << 20) / (n + 16));
    std::vector<std::vector<double>> samples(kernels.size());
    double sink = 0;
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < kernels.size(); ++k) {
            auto const start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < calls; ++i) {
                double result;
                kernels[k](a, b, n, &result);
                sink += result;
            }
            std::chrono::duration<double, std::nano> const elapsed = std::chrono::steady_clock::now() - start;
            samples[k].push_back(elapsed.count() / double(calls));
        }
    // Using the sum in a test keeps the results observable, so the compiler has no ground to drop
    // the work being timed.
    if (sink == 1.2345) std::printf(" ");
    std::vector<double> medians;
    for (std::vector<double>& s : samples) {
        std::sort(s.begin(), s.end());
        // With 9 rounds this is index 4 of the sorted samples, a true middle value.
        medians.push_back(s[s.size() / 2]);
    }
    return medians;
}

// Null means that no plain loop exists for the pair; the table then shows dashes.
dense_kernel plain_loop_for(veknor_metric_kind_t kind, veknor_datatype_t datatype) {
    for (std::size_t i = 0; i < veknor::bench::plain_loop_count; ++i) {
        veknor::bench::dense_baseline const& loop = veknor::bench::plain_loops[i];
        if (loop.kind == kind && loop.datatype == datatype) return loop.kernel;
    }
    return nullptr;
}

void print_timings() {
    std::size_t const n = 1536;
    std::printf("\nSpeed at %zu dimensions (ns per call, median of 9 interleaved rounds):\n", n);
    std::printf("  %-13s %-9s %9s %11s %14s %9s %9s\n", "measure", "level", "veknor", "serial", "plain loop",
                "vs serial", "vs loop");
    // Eight bytes per element leave room for any scalar up to f64. The floats fill the first half,
    // and narrower types read the same bytes as their own bit patterns, which is enough for timing
    // because no result is printed.
    std::vector<std::uint8_t> a(n * 8), b(n * 8);
    std::mt19937 random(42);
    for (std::size_t i = 0; i < n; ++i) {
        // The lower bound stays above zero because the KL row takes logarithms and quotients of
        // these values.
        float const x = std::uniform_real_distribution<float>(0.01f, 1.0f)(random);
        float const y = std::uniform_real_distribution<float>(0.01f, 1.0f)(random);
        std::memcpy(&a[4 * i], &x, 4), std::memcpy(&b[4 * i], &y, 4);
    }
    struct {
        veknor_metric_kind_t kind;
        veknor_datatype_t datatype;
    } const measures[] = {{metric_dot, datatype_f32},  {metric_cos, datatype_f32},  {metric_l2sq, datatype_f32},
                          {metric_dot, datatype_i8},   {metric_cos, datatype_u8},   {metric_dot, datatype_bf16},
                          {metric_l2sq, datatype_f16}, {metric_hamming, datatype_b8}, {metric_kl, datatype_f32}};
    for (auto const& m : measures) {
        punned_kernel best = nullptr, serial = nullptr;
        veknor_capability_t best_capability = 0, serial_capability = 0;
        veknor_find_kernel_punned(m.kind, m.datatype, veknor_capabilities(), VEKNOR_ALL_CAPABILITIES, &best,
                                  &best_capability);
        // Allowing only the serial bit makes the same lookup return the portable kernel.
        veknor_find_kernel_punned(m.kind, m.datatype, veknor_capabilities(), cap_serial, &serial,
                                  &serial_capability);
        if (!best || !serial) continue;
        // The loop is compiled for this machine (-O3 -march=native), as a user would.
        std::vector<dense_kernel> kernels = {reinterpret_cast<dense_kernel>(best),
                                             reinterpret_cast<dense_kernel>(serial)};
        // The order is fixed: index 0 is the best kernel, 1 the serial one and 2, if present, the
        // plain loop. The ratios below rely on it.
        if (dense_kernel loop = plain_loop_for(m.kind, m.datatype)) kernels.push_back(loop);
        std::vector<double> const ns = time_interleaved(kernels, a.data(), b.data(), n);
        std::string const label = std::string(veknor::metric_name(m.kind)) + " " + veknor::datatype_name(m.datatype);
        char loop_ns[32] = "-", loop_ratio[32] = "-";
        if (ns.size() > 2) {
            std::snprintf(loop_ns, sizeof loop_ns, "%.1f ns", ns[2]);
            std::snprintf(loop_ratio, sizeof loop_ratio, "%.1fx", ns[2] / ns[0]);
        }
        std::printf("  %-13s %-9s %6.1f ns %8.1f ns %14s %8.1fx %9s\n", label.c_str(),
                    veknor::capability_name(best_capability), ns[0], ns[1], loop_ns, ns[1] / ns[0], loop_ratio);
    }
    std::printf("  (veknor = the kernel the entry point binds; the full comparison with OpenBLAS, Eigen and\n"
                "   npm packages is docs/benchmarks.md, regenerated by scripts/benchmarks.sh)\n");
}

// Milliseconds of the fastest of five runs.
template <typename work>
double best_ms(work&& run) {
    // Larger than any real run, so the first round replaces it. Keeping the minimum drops rounds
    // that other work on the machine slowed down.
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        auto const start = std::chrono::steady_clock::now();
        run();
        std::chrono::duration<double, std::milli> const elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

void print_batch() {
    std::size_t const rows = 1024, n = 768;
    std::vector<float> a(rows * n), b(rows * n);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (float& x : a) x = unit(random);
    for (float& x : b) x = unit(random);
    std::vector<double> table(rows * rows);
    // The first field is the thread count; 0 leaves the number to the driver.
    veknor_batch_config_t const one{1, nullptr, nullptr}, all{0, nullptr, nullptr};
    auto cdist = [&](veknor_batch_config_t const* config) {
        // Strides are in bytes: n * 4 for a row of f32, rows * 8 for a row of double results.
        veknor_cdist(metric_dot, datatype_f32, a.data(), rows, n * 4, b.data(), rows, n * 4, n, table.data(),
                     rows * 8, config);
    };
    double const loop = best_ms([&] {
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < rows; ++j) veknor_dot_f32(&a[i * n], &b[j * n], n, &table[i * rows + j]);
    });
    double const single = best_ms([&] { cdist(&one); }), threaded = best_ms([&] { cdist(&all); });
    // One multiplication and one addition per element: 2 * 1024 * 1024 * 768 is about 1.61e9.
    // Dividing by milliseconds and by 1e6 gives GFLOP/s, so 100 ms would print 16.1. Starting with
    // 2.0 keeps the whole product in double.
    double const flops = 2.0 * rows * rows * n;
    std::printf("\nBatch: veknor_cdist, dot of %zu x %zu f32 rows of %zu (best of 5):\n", rows, rows, n);
    std::printf("  loop of veknor_dot_f32 %7.1f ms\n", loop);
    std::printf("  one thread             %7.1f ms  %5.1f GFLOP/s  %4.1fx the loop\n", single, flops / single / 1e6,
                loop / single);
    std::printf("  %3zu threads            %7.1f ms  %5.1f GFLOP/s  %4.1fx the loop\n",
                std::size_t(veknor::batch::processor_count()), threaded, flops / threaded / 1e6, loop / threaded);
}

}  // namespace

int main() {
    print_capabilities();
    print_bindings();
    print_results();
    print_timings();
    print_batch();
    return 0;
}
