// Concurrent first use. In a fresh process that has loaded veknor.node and
// called nothing yet, one thread per public entry point (and a few asking
// for the capabilities) waits at a barrier; released together, each makes
// the first call of its function while the others detect the processor, run
// the warm-up and bind slots. Every result must equal the one a single
// thread computes in another fresh process, round after round.
//
// The same executable is the child: `--first-use-child=serial|race` runs
// one process's worth of calls and prints every result as hex.

#include "core/entry_points.h"
#include "harness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using veknor::testing::shape;

char const child_flag[] = "--first-use-child=";

// One function to call once, with its operands and the bytes it writes.
struct call {
    std::string name;
    bool query = false;  // a capability query, called without arguments
    shape form = shape::dense;
    punned_kernel function = nullptr;
    std::vector<std::uint8_t> a, b, c;
    std::size_t n = 0, b_length = 0;
    std::vector<std::uint8_t> output;
};

// Queries made concurrently with the first calls: several threads detect at once.
char const* const queries[] = {"veknor_capabilities", "veknor_capabilities", "veknor_capabilities",
                               "veknor_capabilities", "veknor_uses_haswell",  "veknor_uses_skylake",
                               "veknor_uses_ice"};

// Deterministic operands that every kernel accepts: short vectors past one
// block with a tail, sorted sets that overlap, distributions for divergences.
void fill_operands(call& c, veknor::entry_point const& entry, std::mt19937& random) {
    using namespace veknor::testing;
    c.form = shape_of(entry.kind, entry.datatype);
    bool const curved = c.form == shape::curved || c.form == shape::curved_complex;
    c.n = curved ? 9 : 37;
    std::size_t const elements = curved ? c.n * c.n : c.n;
    std::size_t const size = element_size(entry.datatype), scalars = scalars_per_element(entry.datatype);
    c.a.assign(elements * size, 0), c.b.assign(elements * size, 0), c.c.assign(elements * size, 0);
    std::uniform_real_distribution<double> unit(-1, 1), weight(0.05, 1);
    bool const distribution = entry.kind == metric_kl || entry.kind == metric_js;
    for (std::size_t i = 0; i < elements * scalars; ++i) {
        double x = unit(random), y = unit(random), z = unit(random);
        if (is_integer(entry.datatype) || entry.datatype == datatype_b8) x *= 127, y *= 127, z *= 127;
        if (distribution) x = weight(random) / c.n, y = weight(random) / c.n;
        if (entry.kind == metric_intersect) x = 2.0 * i, y = 3.0 * i;  // every sixth member shared
        store_scalar(entry.datatype, c.a.data(), i, x);
        store_scalar(entry.datatype, c.b.data(), i, y);
        store_scalar(entry.datatype, c.c.data(), i, z);
    }
    c.b_length = c.n - 5;
    bool const elementwise = c.form == shape::fma || c.form == shape::wsum;
    c.output.assign(elementwise ? c.n * size : 2 * sizeof(double), 0x5A);
}

void run(call& c) {
    if (c.query) {
        std::uint32_t value;
        if (c.name == "veknor_capabilities") value = reinterpret_cast<veknor_capability_t (*)()>(c.function)();
        else value = std::uint32_t(reinterpret_cast<int (*)()>(c.function)());
        c.output.resize(sizeof value);
        std::memcpy(c.output.data(), &value, sizeof value);
        return;
    }
    void* const out = c.output.data();
    auto* const result = static_cast<double*>(out);
    switch (c.form) {
    case shape::dense:
    case shape::complex: reinterpret_cast<dense_kernel>(c.function)(c.a.data(), c.b.data(), c.n, result); break;
    case shape::sparse:
        reinterpret_cast<sparse_kernel>(c.function)(c.a.data(), c.b.data(), c.n, c.b_length, result);
        break;
    case shape::curved:
    case shape::curved_complex:
        reinterpret_cast<curved_kernel>(c.function)(c.a.data(), c.b.data(), c.c.data(), c.n, result);
        break;
    case shape::fma:
        reinterpret_cast<fma_kernel>(c.function)(c.a.data(), c.b.data(), c.c.data(), c.n, 0.75, -0.5, out);
        break;
    case shape::wsum: reinterpret_cast<wsum_kernel>(c.function)(c.a.data(), c.b.data(), c.n, 0.75, -0.5, out); break;
    case shape::paired_sparse: break;  // no entry point has this shape
    }
}

std::string hex(std::vector<std::uint8_t> const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) text += digits[byte >> 4], text += digits[byte & 15];
    return text;
}

// ---- the child process ------------------------------------------------------

struct race {
    pthread_barrier_t start;
    std::vector<call>* calls;
};

struct thread_argument {
    race* shared;
    std::size_t call;
};

void* racing_thread(void* argument) {
    auto* const arg = static_cast<thread_argument*>(argument);
    pthread_barrier_wait(&arg->shared->start);
    run((*arg->shared->calls)[arg->call]);
    return nullptr;
}

[[noreturn]] void die(char const* what, char const* detail = "") {
    std::fprintf(stderr, "first-use child: %s %s\n", what, detail);
    std::exit(2);
}

int child(bool racing, char const* library) {
    // Nothing of the library runs before this point in the process.
    void* const handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) die("cannot load", dlerror());
    std::vector<call> calls;
    std::mt19937 random(20240601);
    for (std::size_t e = 0; e < veknor::entry_point_count; ++e) {
        call c;
        c.name = veknor::entry_points[e].name;
        fill_operands(c, veknor::entry_points[e], random);
        calls.push_back(std::move(c));
    }
    for (char const* query : queries) {
        call c;
        c.name = query, c.query = true;
        calls.push_back(std::move(c));
    }
    for (call& c : calls)
        if (!(c.function = reinterpret_cast<punned_kernel>(dlsym(handle, c.name.c_str())))) die("no symbol", c.name.c_str());

    if (!racing) {
        for (call& c : calls) run(c);
    } else {
        race shared;
        shared.calls = &calls;
        std::vector<pthread_t> threads(calls.size());
        std::vector<thread_argument> arguments(calls.size());
        pthread_barrier_init(&shared.start, nullptr, unsigned(calls.size()));
        // Small stacks: the calls are leaf functions, and sanitizers pay for
        // every byte of stack a thread maps.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 512 << 10);
        for (std::size_t t = 0; t < calls.size(); ++t) {
            arguments[t] = {&shared, t};
            if (pthread_create(&threads[t], &attributes, racing_thread, &arguments[t]) != 0)
                die("pthread_create failed");
        }
        pthread_attr_destroy(&attributes);
        for (pthread_t thread : threads) pthread_join(thread, nullptr);
        pthread_barrier_destroy(&shared.start);
        // A second call goes straight through the bound slot: same bytes.
        for (call const& first : calls) {
            call again = first;
            again.output.assign(again.output.size(), 0x5A);
            run(again);
            if (again.output != first.output) die("second call differs from the first:", first.name.c_str());
        }
    }
    for (call const& c : calls) std::printf("%s %s\n", c.name.c_str(), hex(c.output).c_str());
    return std::fflush(stdout) == 0 ? 0 : 2;
}

// ---- the parent -------------------------------------------------------------

struct child_run {
    int status = -1;
    std::string output;
};

child_run spawn_child(char const* mode) {
    child_run result;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::string const flag = std::string(child_flag) + mode;
    char* const argv[] = {const_cast<char*>("first_use_test"), const_cast<char*>(flag.c_str()), nullptr};
    pid_t pid = -1;
    int const spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (spawned == 0) {
        char buffer[4096];
        for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, got);
        waitpid(pid, &result.status, 0);
    }
    close(pipe_ends[0]);
    return result;
}

std::string first_difference(std::string const& expected, std::string const& got) {
    std::istringstream e(expected), g(got);
    for (std::string want, have; std::getline(e, want);)
        if (!std::getline(g, have) || have != want) return "expected \"" + want + "\", got \"" + have + "\"";
    return "extra output";
}

int rounds() {
    char const* text = std::getenv("VEKNOR_FIRST_USE_ROUNDS");
    int const value = text ? std::atoi(text) : 0;
    return value > 0 ? value : 40;
}

TEST(FirstUse, RacingThreadsInFreshProcessesAgreeWithOneThread) {
    child_run const serial = spawn_child("serial");
    ASSERT_TRUE(WIFEXITED(serial.status) && WEXITSTATUS(serial.status) == 0) << "single-threaded child failed";
    std::size_t const lines = std::size_t(std::count(serial.output.begin(), serial.output.end(), '\n'));
    ASSERT_EQ(lines, veknor::entry_point_count + std::size(queries));
    int const total = rounds();
    for (int round = 0; round < total; ++round) {
        child_run const raced = spawn_child("race");
        ASSERT_TRUE(WIFEXITED(raced.status) && WEXITSTATUS(raced.status) == 0)
            << "round " << round << ": racing child failed (status " << raced.status << ")";
        ASSERT_EQ(raced.output, serial.output) << "round " << round << ": "
                                               << first_difference(serial.output, raced.output);
    }
    std::printf("%d rounds of %zu threads released together, each in a fresh process\n", total, lines);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], child_flag, sizeof child_flag - 1) == 0)
        return child(std::strcmp(argv[1] + sizeof child_flag - 1, "race") == 0, VEKNOR_SHARED_OBJECT);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
