// The public entry points: binding on first use, the warm-up, forwarding.

#include "core/entry_points.h"
#include "core/registry.h"
#include "harness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using veknor::entry_point;

// Asks the registry directly, without going through a slot, so the result can serve as the
// expected value for one. It also calls veknor_capabilities(), which by itself binds the warm-up
// list, so any check that slots are still empty has to come before the first call of this
// function.
punned_kernel best_kernel(veknor_metric_kind_t kind, veknor_datatype_t datatype) {
    punned_kernel kernel = nullptr;
    veknor_capability_t capability = 0;
    veknor_find_kernel_punned(kind, datatype, veknor_capabilities(), VEKNOR_ALL_CAPABILITIES, &kernel, &capability);
    return kernel;
}

// Meant for the child process of a death test: exit status 1 breaks the parent's ExitedWithCode(0)
// expectation, and the message on stderr tells which slot or call was wrong.
[[noreturn]] void fail(char const* what, char const* name = "") {
    std::fprintf(stderr, "%s %s\n", what, name);
    std::exit(1);
}

// Runs in a fresh process: no slot has been bound yet.
void first_call_binds_every_warmed_slot() {
    for (std::size_t i = 0; i < veknor::entry_point_count; ++i)
        if (veknor::entry_points[i].slot->load()) fail("bound before any call:", veknor::entry_points[i].name);
    float const a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    double result = 0, direct = 0;
    // The exported call comes before best_kernel(), so that it, and not the capability query
    // inside best_kernel(), is what triggers the warm-up here.
    veknor_dot_f32(a, b, 3, &result);
    reinterpret_cast<dense_kernel>(best_kernel(metric_dot, datatype_f32))(a, b, 3, &direct);
    // 1 * 4 + 2 * 5 + 3 * 6 = 32. These small integers are exact in f32 and in double, so
    // comparing with != needs no tolerance.
    if (result != direct || result != 32) fail("first call of veknor_dot_f32 differs from its kernel");
    for (std::size_t i = 0; i < veknor::entry_point_count; ++i) {
        entry_point const& entry = veknor::entry_points[i];
        punned_kernel const bound = entry.slot->load();
        if (entry.bound_by_warm_up && bound != best_kernel(entry.kind, entry.datatype))
            fail("not bound to its best kernel by the warm-up:", entry.name);
        // Checks the flag in the other direction: a slot outside the warm-up list must still be
        // null after veknor_dot_f32 has run.
        if (!entry.bound_by_warm_up && bound) fail("bound by the warm-up:", entry.name);
    }
    // The complex bilinear forms bind on their own first call: i * 1 * i = -1.
    veknor_f64c_t const i_unit = {0, 1}, one = {1, 0};
    double complex_result[2] = {0, 0};
    // Neither vector is conjugated in this form; with the first one conjugated, -i * 1 * i would
    // give +1 instead.
    veknor_bilinear_f64c(&i_unit, &i_unit, &one, 1, complex_result);
    if (complex_result[0] != -1 || complex_result[1] != 0) fail("veknor_bilinear_f64c of i, i and 1 is not -1");
    for (std::size_t i = 0; i < veknor::entry_point_count; ++i)
        if (std::strcmp(veknor::entry_points[i].name, "veknor_bilinear_f64c") == 0 &&
            veknor::entry_points[i].slot->load() != best_kernel(metric_bilinear, datatype_f64c))
            fail("veknor_bilinear_f64c did not bind on its first call");
    // EXPECT_EXIT needs the statement to end the process; simply returning would count as a
    // failure even with every check passed.
    std::exit(0);
}

void capabilities_alone_bind_the_warm_up_list() {
    veknor_capabilities();
    for (std::size_t i = 0; i < veknor::entry_point_count; ++i) {
        entry_point const& entry = veknor::entry_points[i];
        // Fails both for a listed slot left null and for an unlisted slot already filled. Which
        // kernel a slot holds is not compared here.
        if (bool(entry.slot->load()) != entry.bound_by_warm_up) fail("wrong state after the warm-up:", entry.name);
    }
    std::exit(0);
}

TEST(EntryPoints, FirstCallInAFreshProcessBindsEveryWarmedSlot) {
    // The "threadsafe" style runs the test binary again for each child instead of only forking, so
    // slots bound by earlier tests in this process are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_call_binds_every_warmed_slot(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(capabilities_alone_bind_the_warm_up_list(), ::testing::ExitedWithCode(0), "");
}

TEST(EntryPoints, EmptyInputsWithNullPointers) {
    // Starts at -1 so that a zero afterwards proves the call wrote its result even for length 0.
    double result = -1;
    veknor_dot_f64(nullptr, nullptr, 0, &result);
    EXPECT_EQ(result, 0.0);
    double complex_result[2] = {-1, -1};
    veknor_vdot_f32c(nullptr, nullptr, 0, complex_result);
    EXPECT_EQ(complex_result[0], 0.0);
    EXPECT_EQ(complex_result[1], 0.0);
    veknor_wsum_f32(nullptr, nullptr, 0, 1.0, 1.0, nullptr);  // writes nothing, so a null result is fine
    veknor_fma_u8(nullptr, nullptr, nullptr, 0, 1.0, 1.0, nullptr);
}

// ---- the exported symbols of veknor.node ----------------------------------

// Calls the exported entry point `name` and the kernel its selection gives,
// with the same small inputs, and compares their output bytes.
class exported_library {
public:
    // RTLD_NOW resolves undefined symbols at load time, so a missing one shows up as a null
    // handle; RTLD_LOCAL keeps the library's symbols out of the global scope.
    exported_library() : handle_(dlopen(VEKNOR_SHARED_OBJECT, RTLD_NOW | RTLD_LOCAL)) {}
    ~exported_library() {
        if (handle_) dlclose(handle_);
    }
    void* handle() const { return handle_; }
    // Check handle() first: with glibc a null handle means RTLD_DEFAULT, which would search the
    // test program itself. The returned pointers must not be used after this object is destroyed,
    // since dlclose may unmap the code.
    punned_kernel symbol(char const* name) const { return reinterpret_cast<punned_kernel>(dlsym(handle_, name)); }

private:
    void* handle_;
};

TEST(EntryPoints, EveryExportForwardsToItsKernel) {
    exported_library library;
    ASSERT_NE(library.handle(), nullptr) << dlerror();
    // Selection and capabilities both come from the loaded library, so the kernel compared below
    // is its own; decltype only borrows the signatures from the header.
    auto find = reinterpret_cast<decltype(&veknor_find_kernel_punned)>(library.symbol("veknor_find_kernel_punned"));
    auto capabilities = reinterpret_cast<decltype(&veknor_capabilities)>(library.symbol("veknor_capabilities"));
    ASSERT_TRUE(find && capabilities);

    using veknor::testing::shape;
    for (std::size_t e = 0; e < veknor::entry_point_count; ++e) {
        entry_point const& entry = veknor::entry_points[e];
        punned_kernel const exported = library.symbol(entry.name);
        ASSERT_NE(exported, nullptr) << entry.name << " is not exported";
        punned_kernel kernel = nullptr;
        veknor_capability_t capability = 0;
        find(entry.kind, entry.datatype, capabilities(), VEKNOR_ALL_CAPABILITIES, &kernel, &capability);
        if (!kernel) {
            ADD_FAILURE() << entry.name << " has no kernel";
            continue;
        }
        // Small operands: three vectors of n elements, or an n x n matrix.
        std::size_t const n = 5;
        // Every buffer has room for the 25 elements of a 5 x 5 matrix, although the vector
        // operands use just the first 5.
        std::size_t const bytes = veknor::testing::element_size(entry.datatype) * n * n;
        std::vector<std::uint8_t> a(bytes), b(bytes), c(bytes);
        std::size_t const scalars = n * n * veknor::testing::scalars_per_element(entry.datatype);
        for (std::size_t i = 0; i < scalars; ++i) {
            bool const set_members = entry.kind == metric_intersect;
            // Sets need ascending members: with lengths 5 and 4 below, {0, 2, 4, 6, 8} and {0, 3,
            // 6, 9} share 0 and 6. Other kinds get short repeating fractions.
            veknor::testing::store_scalar(entry.datatype, a.data(), i, set_members ? 2 * i : 0.25 * (i % 7) + 0.125);
            veknor::testing::store_scalar(entry.datatype, b.data(), i, set_members ? 3 * i : 0.5 - 0.125 * (i % 5));
            veknor::testing::store_scalar(entry.datatype, c.data(), i, 1.0 - 0.0625 * (i % 3));
        }
        // Both sides start from the same zeros, so whatever a shape does not write, such as the
        // second double of a real result, compares equal.
        double via_export[2] = {0, 0}, via_kernel[2] = {0, 0};
        std::vector<std::uint8_t> out_export(bytes), out_kernel(bytes);
        switch (veknor::testing::shape_of(entry.kind, entry.datatype)) {
        case shape::dense:
        case shape::complex:
            reinterpret_cast<dense_kernel>(exported)(a.data(), b.data(), n, via_export);
            reinterpret_cast<dense_kernel>(kernel)(a.data(), b.data(), n, via_kernel);
            break;
        case shape::sparse:
            reinterpret_cast<sparse_kernel>(exported)(a.data(), b.data(), n, n - 1, via_export);
            reinterpret_cast<sparse_kernel>(kernel)(a.data(), b.data(), n, n - 1, via_kernel);
            break;
        case shape::curved:
        case shape::curved_complex:
            reinterpret_cast<curved_kernel>(exported)(a.data(), b.data(), c.data(), n, via_export);
            reinterpret_cast<curved_kernel>(kernel)(a.data(), b.data(), c.data(), n, via_kernel);
            break;
        case shape::fma:
            reinterpret_cast<fma_kernel>(exported)(a.data(), b.data(), c.data(), n, 0.75, -1.5, out_export.data());
            reinterpret_cast<fma_kernel>(kernel)(a.data(), b.data(), c.data(), n, 0.75, -1.5, out_kernel.data());
            break;
        case shape::wsum:
            reinterpret_cast<wsum_kernel>(exported)(a.data(), b.data(), n, 0.75, -1.5, out_export.data());
            reinterpret_cast<wsum_kernel>(kernel)(a.data(), b.data(), n, 0.75, -1.5, out_kernel.data());
            break;
        case shape::paired_sparse: break;
        }
        // Compares bits rather than values, so +0 and -0 differ while identical NaNs match.
        EXPECT_EQ(std::memcmp(via_export, via_kernel, sizeof via_export), 0) << entry.name;
        EXPECT_EQ(out_export, out_kernel) << entry.name;
    }
}

}  // namespace
