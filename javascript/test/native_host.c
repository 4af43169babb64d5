/* A native program that uses veknor.node as a C library, without Node.js:
 * linked against it (VEKNOR_NATIVE_LINKED) or loading it with dlopen (path
 * in argv[1]). Loading must not need Node-API, the add-on must not register,
 * and the C entry points must work. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <veknor.h>

/* These pointer types must match the prototypes in veknor.h. The linked build has the compiler
   check that on assignment, but the dlopen build stores addresses through void** and would not
   notice a mismatch. */
typedef veknor_capability_t (*capabilities_function)(void);
typedef void (*find_function)(veknor_metric_kind_t, veknor_datatype_t, veknor_capability_t, veknor_capability_t,
                              punned_kernel*, veknor_capability_t*);
typedef void (*dot_f32_function)(veknor_f32_t const*, veknor_f32_t const*, veknor_size_t, veknor_distance_t*);
typedef void (*dot_f64_function)(veknor_f64_t const*, veknor_f64_t const*, veknor_size_t, veknor_distance_t*);

/* Filled by either variant of open_library, so main runs the same checks however the library was
   reached. */
struct library {
    capabilities_function capabilities;
    find_function find_kernel;
    dot_f32_function dot_f32;
    dot_f64_function dot_f64;
    /* Points at the library's own variable rather than a copy, so main can read it again after the
       calls and notice a change. */
    veknor_capability_t const* static_capabilities;
};

static int failures = 0;

/* Counts a failure and carries on, so one run can report several; main turns the count into the
   exit status. */
static void expect(int ok, char const* what) {
    if (ok) return;
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
}

#ifdef VEKNOR_NATIVE_LINKED
extern veknor_capability_t static_capabilities;

static int open_library(char const* path, struct library* library) {
    (void)path;
    library->capabilities = veknor_capabilities;
    library->find_kernel = veknor_find_kernel_punned;
    library->dot_f32 = veknor_dot_f32;
    library->dot_f64 = veknor_dot_f64;
    library->static_capabilities = &static_capabilities;
    return 1;
}
#else
/* Prints a missing name but does not count it: callers must test for null themselves. */
static void* symbol(void* handle, char const* name) {
    void* address = dlsym(handle, name);
    if (!address) fprintf(stderr, "FAILED: %s is not exported\n", name);
    return address;
}

static int open_library(char const* path, struct library* library) {
    static char const* const addon_exports[] = {"Init",   "dense",  "api_ip", "api_cos",     "api_l2sq",
                                                "api_l2", "api_kl", "api_js", "api_hamming", "api_jaccard"};
    /* RTLD_NOW binds functions during the load, so a strong reference to a Node-API function fails
       here instead of at its first call. */
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "FAILED: dlopen: %s\n", dlerror());
        return 0;
    }
    for (size_t i = 0; i < sizeof addon_exports / sizeof addon_exports[0]; ++i)
        expect(symbol(handle, addon_exports[i]) != NULL, "the add-on's callbacks are exported");
    /* Converting a data pointer to a function pointer is what dlsym is for. */
    *(void**)&library->capabilities = symbol(handle, "veknor_capabilities");
    *(void**)&library->find_kernel = symbol(handle, "veknor_find_kernel_punned");
    *(void**)&library->dot_f32 = symbol(handle, "veknor_dot_f32");
    *(void**)&library->dot_f64 = symbol(handle, "veknor_dot_f64");
    library->static_capabilities = (veknor_capability_t const*)symbol(handle, "static_capabilities");
    /* One missing entry point gives 0, and main then stops before calling through a null pointer. */
    return library->capabilities && library->find_kernel && library->dot_f32 && library->dot_f64 &&
           library->static_capabilities;
}
#endif

int main(int argc, char** argv) {
    struct library library;
    veknor_f32_t const a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    veknor_distance_t result = -1;
    punned_kernel kernel = NULL;
    veknor_capability_t capability = 0, mask;

    if (argc != 2) {
        fprintf(stderr, "usage: %s path/to/veknor.node\n", argv[0]);
        return 2;
    }
    /* Runs before open_library, so in the dlopen build it looks at the host alone. */
    expect(dlsym(RTLD_DEFAULT, "napi_module_register") == NULL, "the host is not Node.js");
    if (!open_library(argv[1], &library)) return 1;

    expect(*library.static_capabilities == cap_serial, "no JavaScript environment initialised the add-on");

    /* The first call detects and calls every entry point once. */
    mask = library.capabilities();
    expect((mask & cap_serial) != 0 && mask == library.capabilities(), "capabilities detected once");

    /* 1*4 + 2*5 + 3*6 = 32, which floating point holds exactly, so the test can use ==. */
    library.dot_f32(a, b, 3, &result);
    expect(result == 32, "veknor_dot_f32 of [1, 2, 3] and [4, 5, 6] is 32");
    /* result still holds 32 here, so a call that wrote nothing would fail the check for 0. */
    library.dot_f64(NULL, NULL, 0, &result);
    expect(result == 0, "veknor_dot_f64 of empty vectors is 0");

    /* Passing cap_serial beside the full mask narrows the choice to the serial kernel, even on a
       CPU with more capabilities. */
    library.find_kernel(metric_dot, datatype_f32, mask, cap_serial, &kernel, &capability);
    expect(kernel != NULL && capability == cap_serial, "the serial f32 dot product is selectable");
    if (kernel) {
        result = -1;
        ((dense_kernel)kernel)(a, b, 3, &result);
        expect(result == 32, "the selected serial kernel computes 32");
    }

    /* Read again after detection and kernel selection have run, to show that neither wrote to the
       add-on's variable. */
    expect(*library.static_capabilities == cap_serial, "static_capabilities is only the add-on's");
    if (failures == 0) printf("veknor.node works as a C library without Node.js\n");
    return failures == 0 ? 0 : 1;
}
