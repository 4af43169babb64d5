// Concurrent batch calls: many threads at once, each running veknor_cdist
// and veknor_knn with threads of the library's own or with a pool, on
// shared inputs. Every result must equal the one computed alone. Built
// under ThreadSanitizer by .ci/run, where a race in the driver is reported.

#include <veknor.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t a_rows = 96, b_rows = 160, n = 256;
// Enough rows for one query's scan to be split between threads.
constexpr std::size_t database_rows = 8192;

// A pool that runs each job on a thread of its own.
void thread_per_job(void*, veknor_size_t count, veknor_batch_job_t job, void* context) {
    std::vector<std::thread> threads;
    for (veknor_size_t i = 0; i < count; ++i) threads.emplace_back([=] { job(context, i); });
    for (std::thread& t : threads) t.join();
}

TEST(BatchConcurrency, ManyCallersAgreeWithOneCaller) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<float> a(a_rows * n), b(b_rows * n), database(database_rows * n);
    for (float& x : a) x = unit(random);
    for (float& x : b) x = unit(random);
    for (float& x : database) x = unit(random);

    struct results {
        std::vector<double> table = std::vector<double>(a_rows * b_rows);
        std::vector<veknor_size_t> indices = std::vector<veknor_size_t>(a_rows * 5);
        std::vector<double> distances = std::vector<double>(a_rows * 5);
        std::vector<veknor_size_t> one_query = std::vector<veknor_size_t>(7);
        bool ok = true;
    };
    auto run = [&](veknor_batch_config_t const& config, results& out) {
        out.ok &= veknor_cdist(metric_l2sq, datatype_f32, a.data(), a_rows, n * 4, b.data(), b_rows, n * 4, n,
                               out.table.data(), b_rows * 8, &config) == veknor_ok;
        out.ok &= veknor_knn(metric_cos, datatype_f32, a.data(), a_rows, n * 4, b.data(), b_rows, n * 4, n, 5,
                             out.indices.data(), out.distances.data(), &config) == veknor_ok;
        double distances[7];
        out.ok &= veknor_knn(metric_dot, datatype_f32, a.data(), 1, n * 4, database.data(), database_rows, n * 4, n, 7,
                             out.one_query.data(), distances, &config) == veknor_ok;
    };
    results alone;
    run({1, nullptr, nullptr}, alone);
    ASSERT_TRUE(alone.ok);

    constexpr int callers = 12;
    std::vector<results> got(callers);
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            veknor_batch_config_t const config =
                c % 3 == 0 ? veknor_batch_config_t{4, thread_per_job, nullptr} : veknor_batch_config_t{3, nullptr, nullptr};
            run(config, got[c]);
        });
    for (std::thread& t : threads) t.join();
    for (int c = 0; c < callers; ++c) {
        EXPECT_TRUE(got[c].ok) << "caller " << c;
        EXPECT_EQ(std::memcmp(got[c].table.data(), alone.table.data(), alone.table.size() * 8), 0) << "caller " << c;
        EXPECT_EQ(got[c].indices, alone.indices) << "caller " << c;
        EXPECT_EQ(std::memcmp(got[c].distances.data(), alone.distances.data(), alone.distances.size() * 8), 0);
        EXPECT_EQ(got[c].one_query, alone.one_query) << "caller " << c;
    }
}

}  // namespace
