// The Node.js add-on, compiled into the same shared object as the C library:
// nine functions that take two typed arrays and return one number, then the
// batch functions over rows held back to back in typed arrays (cdist, knn and
// their asynchronous forms).

#include <veknor.h>

// Every call made here, async work and promises included, is of the first
// Node-API version, so any Node-API host can load the add-on.
#define NAPI_VERSION 1
#include <node_api.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// veknor.node is also a plain C library, and a process that is not Node.js
// has no Node-API. Every Node-API function is therefore an optional
// reference: it resolves to null in such a process, where the module is then
// never registered and nothing below but the constructor ever runs.
#pragma weak napi_module_register
#pragma weak napi_define_properties
#pragma weak napi_get_cb_info
#pragma weak napi_get_typedarray_info
#pragma weak napi_create_double
#pragma weak napi_throw_error
#pragma weak napi_throw
#pragma weak napi_create_string_utf8
#pragma weak napi_create_error
#pragma weak napi_create_type_error
#pragma weak napi_create_range_error
#pragma weak napi_get_and_clear_last_exception
#pragma weak napi_typeof
#pragma weak napi_is_array
#pragma weak napi_is_arraybuffer
#pragma weak napi_is_dataview
#pragma weak napi_get_named_property
#pragma weak napi_get_value_double
#pragma weak napi_get_value_string_utf8
#pragma weak napi_create_object
#pragma weak napi_set_named_property
#pragma weak napi_create_arraybuffer
#pragma weak napi_create_typedarray
#pragma weak napi_create_promise
#pragma weak napi_resolve_deferred
#pragma weak napi_reject_deferred
#pragma weak napi_create_reference
#pragma weak napi_get_reference_value
#pragma weak napi_delete_reference
#pragma weak napi_create_async_work
#pragma weak napi_queue_async_work
#pragma weak napi_delete_async_work

extern "C" {

// The supported mask of every selection the add-on makes: cap_serial until a
// JavaScript environment initialises the module. Accessed atomically.
VEKNOR_API veknor_capability_t static_capabilities = cap_serial;

VEKNOR_API napi_value Init(napi_env env, napi_value exports);
VEKNOR_API napi_value dense(napi_env env, napi_callback_info info, veknor_metric_kind_t kind,
                            veknor_datatype_t datatype);
VEKNOR_API napi_value api_ip(napi_env env, napi_callback_info info);
VEKNOR_API napi_value api_cos(napi_env env, napi_callback_info info);
VEKNOR_API napi_value api_l2sq(napi_env env, napi_callback_info info);
VEKNOR_API napi_value api_l2(napi_env env, napi_callback_info info);
VEKNOR_API napi_value api_kl(napi_env env, napi_callback_info info);
VEKNOR_API napi_value api_js(napi_env env, napi_callback_info info);
VEKNOR_API napi_value api_hamming(napi_env env, napi_callback_info info);
VEKNOR_API napi_value api_jaccard(napi_env env, napi_callback_info info);

}  // extern "C"

namespace veknor {
namespace {

napi_module module_record = {
    1,                    // nm_version
    0,                    // nm_flags
    "../javascript/lib",  // nm_filename
    Init,                 // nm_register_func
    "veknor",             // nm_modname
    nullptr,              // nm_priv
    {nullptr, nullptr, nullptr, nullptr},
};

// The one static constructor of the shared object.
[[gnu::constructor]] void register_module() {
    if (napi_module_register) napi_module_register(&module_record);
}

// ---- errors -----------------------------------------------------------------

// The codes every error of the add-on carries in `code`.
constexpr char const code_arguments[] = "ERR_VEKNOR_ARGUMENTS";
constexpr char const code_array[] = "ERR_VEKNOR_ARRAY";
constexpr char const code_type[] = "ERR_VEKNOR_TYPE";
constexpr char const code_kernel[] = "ERR_VEKNOR_KERNEL";
constexpr char const code_options[] = "ERR_VEKNOR_OPTIONS";
constexpr char const code_dimensions[] = "ERR_VEKNOR_DIMENSIONS";
constexpr char const code_k[] = "ERR_VEKNOR_K";
constexpr char const code_threads[] = "ERR_VEKNOR_THREADS";
constexpr char const code_out[] = "ERR_VEKNOR_OUT";
constexpr char const code_memory[] = "ERR_VEKNOR_MEMORY";
constexpr char const code_detached[] = "ERR_VEKNOR_DETACHED";
constexpr char const code_cancelled[] = "ERR_VEKNOR_CANCELLED";

enum class error_class { plain, type, range };

// An error to be thrown or rejected with, built before any JavaScript value
// is made for it.
struct error_report {
    char const* code = nullptr;
    error_class kind = error_class::plain;
    char message[384] = {};
};

[[gnu::format(printf, 4, 5)]] bool fail(error_report& report, char const* code, error_class kind, char const* format,
                                        ...) {
    report.code = code;
    report.kind = kind;
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(report.message, sizeof report.message, format, arguments);
    va_end(arguments);
    return false;
}

// The error object of a report; null if even that fails (an exception is then pending).
napi_value error_of(napi_env env, error_report const& report) {
    napi_value code, message, error = nullptr;
    if (napi_create_string_utf8(env, report.code, NAPI_AUTO_LENGTH, &code) != napi_ok ||
        napi_create_string_utf8(env, report.message, NAPI_AUTO_LENGTH, &message) != napi_ok)
        return nullptr;
    switch (report.kind) {
    case error_class::type: napi_create_type_error(env, code, message, &error); break;
    case error_class::range: napi_create_range_error(env, code, message, &error); break;
    case error_class::plain: napi_create_error(env, code, message, &error); break;
    }
    return error;
}

napi_value throw_report(napi_env env, error_report const& report) {
    if (napi_value error = error_of(env, report)) napi_throw(env, error);
    return nullptr;
}

napi_value throw_error(napi_env env, char const* code, char const* message) {
    napi_throw_error(env, code, message);
    return nullptr;
}

// ---- typed arrays -------------------------------------------------------------

// Node-API's code of Float16Array, in runtimes that have it (one past BigUint64Array).
constexpr unsigned float16_array_code = 11;

// The typed-array element types, by Node-API type code: the datatype the
// pairwise functions read (0: rejected) and the one the batch functions read
// (0: rejected; Uint16Array says by options.type whether it holds f16 or bf16).
struct array_type {
    char const* name;
    std::size_t element_size;
    veknor_datatype_t datatype;
    veknor_datatype_t batch_datatype;
};
array_type const array_types[] = {
    {"Int8Array", 1, datatype_i8, datatype_i8},
    {"Uint8Array", 1, datatype_u8, datatype_u8},
    {"Uint8ClampedArray", 1, 0, 0},
    {"Int16Array", 2, 0, 0},
    {"Uint16Array", 2, 0, 0},
    {"Int32Array", 4, 0, 0},
    {"Uint32Array", 4, 0, 0},
    {"Float32Array", 4, datatype_f32, datatype_f32},
    {"Float64Array", 8, datatype_f64, datatype_f64},
    {"BigInt64Array", 8, 0, 0},
    {"BigUint64Array", 8, 0, 0},
    {"Float16Array", 2, 0, datatype_f16},
};
constexpr std::size_t array_type_count = sizeof(array_types) / sizeof(array_types[0]);
constexpr unsigned uint16_array_code = 4;
static_assert(float16_array_code + 1 == array_type_count, "Float16Array is the last code");

// "a" or "an", as the name of an array type reads.
char const* article(char const* name) { return name[0] == 'I' ? "an" : "a"; }

array_type type_of(napi_typedarray_type type) {
    std::size_t const code = static_cast<std::size_t>(type);
    return code < array_type_count ? array_types[code] : array_type{"typed array", 0, 0, 0};
}

constexpr napi_property_descriptor method(char const* name, napi_callback callback) {
    return napi_property_descriptor{name, nullptr, callback, nullptr, nullptr, nullptr, napi_default, nullptr};
}

// ---- the batch functions ------------------------------------------------------

// A name an option takes and the code it stands for.
struct named_code {
    char const* name;
    std::uint32_t code;
};

// options.metric: the names of the pairwise functions.
named_code const metric_names[] = {
    {"dot", metric_dot},          {"inner", metric_dot},     {"cosine", metric_cos},
    {"sqeuclidean", metric_l2sq}, {"euclidean", metric_l2},  {"hamming", metric_hamming},
    {"jaccard", metric_jaccard},  {"kullbackleibler", metric_kl}, {"jensenshannon", metric_js},
};
constexpr char const metric_list[] =
    "'dot', 'inner', 'cosine', 'sqeuclidean', 'euclidean', 'hamming', 'jaccard', 'kullbackleibler' or 'jensenshannon'";

// options.type: how to read the elements.
named_code const type_names[] = {
    {"f64", datatype_f64}, {"f32", datatype_f32}, {"f16", datatype_f16},
    {"bf16", datatype_bf16}, {"i8", datatype_i8}, {"u8", datatype_u8},
};

// The code of the `length` bytes of `text` (a string may hold a NUL), 0 if none.
template <std::size_t count>
std::uint32_t code_of(named_code const (&table)[count], char const* text, std::size_t length) {
    for (named_code const& known : table)
        if (std::strlen(known.name) == length && std::memcmp(known.name, text, length) == 0) return known.code;
    return 0;
}

// What a call names its arguments.
struct signature {
    char const* function;
    char const* first;   // the rows of the result
    char const* second;  // the rows compared with each of them
    bool knn;
    std::size_t arguments;
};
constexpr signature cdist_signature = {"cdist", "a", "b", false, 3};
constexpr signature knn_signature = {"knn", "queries", "database", true, 4};

// One typed-array argument as Node-API reports it.
struct typed_array {
    napi_value value = nullptr;
    array_type type = {};
    unsigned code = 0;
    std::size_t length = 0;  // elements
    void* data = nullptr;
    bool shared = false;  // over a SharedArrayBuffer, which is never detached nor shrunk
};

// A validated batch call: what runs, on whichever thread.
struct batch_job {
    bool knn = false;
    veknor_metric_kind_t kind = 0;
    veknor_datatype_t datatype = 0;
    void const* first = nullptr;
    void const* second = nullptr;
    veknor_size_t first_rows = 0, second_rows = 0;
    veknor_size_t row_bytes = 0;
    veknor_size_t n = 0;  // elements in a row, bytes for packed bits
    veknor_size_t k = 0;
    veknor_size_t threads = 1;
    veknor_distance_t* distances = nullptr;  // cdist: first_rows × second_rows; knn: first_rows × k
    std::uint32_t* indices = nullptr;        // knn: first_rows × k
    veknor_size_t* wide_indices = nullptr;   // knn: what the library writes, narrowed into indices
    veknor_status_t status = veknor_ok;
};

// Runs a validated job; no Node-API call, so any thread may.
void run(batch_job& job) {
    veknor_batch_config_t const config = {job.threads, nullptr, nullptr};
    if (!job.knn) {
        if (job.first_rows == 0 || job.second_rows == 0) return;
        job.status = veknor_cdist(job.kind, job.datatype, job.first, job.first_rows, job.row_bytes, job.second,
                                  job.second_rows, job.row_bytes, job.n, job.distances,
                                  job.second_rows * sizeof(veknor_distance_t), &config);
        return;
    }
    veknor_size_t const slots = job.first_rows * job.k;
    if (slots == 0) return;
    job.status = veknor_knn(job.kind, job.datatype, job.first, job.first_rows, job.row_bytes, job.second,
                            job.second_rows, job.row_bytes, job.n, job.k, job.wide_indices, job.distances, &config);
    if (job.status != veknor_ok) return;
    // Rows are fewer than 0xFFFFFFFF (checked), so only a missing slot narrows to it.
    for (veknor_size_t i = 0; i < slots; ++i) job.indices[i] = static_cast<std::uint32_t>(job.wide_indices[i]);
}

bool report_status(error_report& report, signature const& call, veknor_status_t status) {
    if (status == veknor_error_memory)
        return fail(report, code_memory, error_class::range, "%s could not allocate its working memory", call.function);
    if (status == veknor_error_unsupported)
        return fail(report, code_kernel, error_class::plain, "%s has no kernel for this measure and element type",
                    call.function);
    return fail(report, code_arguments, error_class::plain, "%s: the library rejected the call (status %d)",
                call.function, static_cast<int>(status));
}

// "a number", "an ArrayBuffer", ...: what a rejected value is, for messages.
char const* describe(napi_env env, napi_value value) {
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    bool is = false;
    switch (type) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return "a boolean";
    case napi_number: return "a number";
    case napi_string: return "a string";
    case napi_symbol: return "a symbol";
    case napi_function: return "a function";
    case napi_external: return "an external";
    case napi_object:
        if (napi_is_array(env, value, &is) == napi_ok && is) return "an Array";
        if (napi_is_arraybuffer(env, value, &is) == napi_ok && is) return "an ArrayBuffer";
        if (napi_is_dataview(env, value, &is) == napi_ok && is) return "a DataView";
        return "an object that is not a typed array";
    default: return "a bigint";
    }
}

// A number shown as JavaScript shows it, for messages.
void format_number(double x, char (&text)[32]) {
    if (x != x) std::snprintf(text, sizeof text, "NaN");
    else if (x > 1.7976931348623157e308 || x < -1.7976931348623157e308)
        std::snprintf(text, sizeof text, "%sInfinity", x < 0 ? "-" : "");
    else std::snprintf(text, sizeof text, "%.17g", x);
}

// Reads a count (dimensions, k, threads): a whole number from `minimum` to 2^53 - 1.
bool read_count(napi_env env, napi_value value, char const* what, char const* code, double minimum,
                veknor_size_t& count, error_report& report) {
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    if (type != napi_number)
        return fail(report, code, error_class::type, "%s must be an integer of at least %.0f, got %s", what, minimum,
                    describe(env, value));
    double x = 0;
    napi_get_value_double(env, value, &x);
    if (!(x >= minimum && x <= 9007199254740991.0) || static_cast<double>(static_cast<veknor_size_t>(x)) != x) {
        char text[32];
        format_number(x, text);
        return fail(report, code, error_class::range, "%s must be an integer of at least %.0f, got %s", what, minimum,
                    text);
    }
    count = static_cast<veknor_size_t>(x);
    return true;
}

bool get_typed_array(napi_env env, napi_value value, typed_array& array) {
    // A kind Node-API does not name leaves the type as it was: the sentinel.
    napi_typedarray_type type = static_cast<napi_typedarray_type>(0x7F);
    napi_value buffer = nullptr;
    if (napi_get_typedarray_info(env, value, &type, &array.length, &array.data, &buffer, nullptr) != napi_ok)
        return false;
    array.value = value;
    array.code = static_cast<unsigned>(type);
    array.type = type_of(type);
    bool is_arraybuffer = true;
    array.shared = napi_is_arraybuffer(env, buffer, &is_arraybuffer) == napi_ok && !is_arraybuffer;
    return true;
}

// Which kind of failure left a call.
enum class outcome { ok, failed, exception };  // exception: a JavaScript exception is pending

// The arguments of one batch call, validated into a job (outputs not yet made).
struct parsed_call {
    batch_job job;
    typed_array first, second, out;
    bool has_out = false;
    veknor_size_t result_count = 0;  // elements of each result array
};

outcome get_property(napi_env env, napi_value object, char const* name, napi_value& value) {
    return napi_get_named_property(env, object, name, &value) == napi_ok ? outcome::ok : outcome::exception;
}

// Checks the arguments in the documented order; the first failure wins.
outcome parse(napi_env env, napi_callback_info info, signature const& call, parsed_call& parsed,
              error_report& report) {
    napi_value arguments[4] = {};
    std::size_t count = 4;
    if (napi_get_cb_info(env, info, &count, arguments, nullptr, nullptr) != napi_ok) return outcome::exception;
    char const* const usage = call.knn ? "(queries, database, k, options)" : "(a, b, options)";
    if (count != call.arguments) {
        fail(report, code_arguments, error_class::type, "%s takes %zu arguments %s, got %zu", call.function,
             call.arguments, usage, count);
        return outcome::failed;
    }
    napi_value const options = arguments[call.arguments - 1];
    napi_valuetype options_type = napi_undefined;
    napi_typeof(env, options, &options_type);
    if (options_type != napi_object) {
        fail(report, code_options, error_class::type, "`options` must be an object holding at least `dimensions`, got %s",
             describe(env, options));
        return outcome::failed;
    }
    // Getters may run JavaScript that detaches or resizes buffers, so every
    // option is read before any typed array is looked at.
    napi_value metric, type, dimensions, threads, out = nullptr;
    if (get_property(env, options, "metric", metric) != outcome::ok ||
        get_property(env, options, "type", type) != outcome::ok ||
        get_property(env, options, "dimensions", dimensions) != outcome::ok ||
        get_property(env, options, "threads", threads) != outcome::ok ||
        (!call.knn && get_property(env, options, "out", out) != outcome::ok))
        return outcome::exception;

    batch_job& job = parsed.job;
    job.knn = call.knn;
    if (!get_typed_array(env, arguments[0], parsed.first)) {
        fail(report, code_array, error_class::type, "`%s` must be a typed array holding rows back to back, got %s",
             call.first, describe(env, arguments[0]));
        return outcome::failed;
    }
    if (!get_typed_array(env, arguments[1], parsed.second)) {
        fail(report, code_array, error_class::type, "`%s` must be a typed array holding rows back to back, got %s",
             call.second, describe(env, arguments[1]));
        return outcome::failed;
    }

    // options.metric
    napi_valuetype value_type = napi_undefined;
    napi_typeof(env, metric, &value_type);
    job.kind = metric_cos;
    char metric_text[24] = "cosine";
    if (value_type != napi_undefined) {
        std::size_t length = 0;
        if (value_type != napi_string) {
            fail(report, code_options, error_class::type, "options.metric must be %s, got %s", metric_list,
                 describe(env, metric));
            return outcome::failed;
        }
        napi_get_value_string_utf8(env, metric, metric_text, sizeof metric_text, &length);
        job.kind = static_cast<veknor_metric_kind_t>(code_of(metric_names, metric_text, length));
        if (job.kind == 0) {
            fail(report, code_options, error_class::type, "options.metric must be %s, got '%s%s'", metric_list,
                 metric_text, length >= sizeof metric_text - 1 ? "..." : "");
            return outcome::failed;
        }
    }

    // The element type: the arrays', options.type naming it or, for Uint16Array, choosing it.
    typed_array const& first = parsed.first;
    typed_array const& second = parsed.second;
    napi_typeof(env, type, &value_type);
    veknor_datatype_t named = 0;
    char type_text[8] = "";
    if (value_type != napi_undefined) {
        std::size_t length = 0;
        if (value_type == napi_string) {
            napi_get_value_string_utf8(env, type, type_text, sizeof type_text, &length);
            named = code_of(type_names, type_text, length);
        }
        if (named == 0) {
            fail(report, code_options, error_class::type,
                 "options.type must be 'f64', 'f32', 'f16', 'bf16', 'i8' or 'u8', got %s%s%s",
                 value_type == napi_string ? "'" : "", value_type == napi_string ? type_text : describe(env, type),
                 value_type == napi_string ? "'" : "");
            return outcome::failed;
        }
    }
    if (first.code != second.code) {
        fail(report, code_array, error_class::type,
             "`%s` is %s %s but `%s` is %s %s: both must hold the same element type", call.first,
             article(first.type.name), first.type.name, call.second, article(second.type.name), second.type.name);
        return outcome::failed;
    }
    if (first.code == uint16_array_code) {
        if (named != datatype_f16 && named != datatype_bf16) {
            fail(report, code_type, error_class::type,
                 "`%s` is a Uint16Array: options.type must say whether it holds 'f16' or 'bf16' values", call.first);
            return outcome::failed;
        }
        job.datatype = named;
    } else {
        job.datatype = first.type.batch_datatype;
        if (job.datatype == 0) {
            fail(report, code_type, error_class::type,
                 "`%s` is %s %s; %s takes Float64Array, Float32Array, Int8Array, Uint8Array, Float16Array, or "
                 "Uint16Array with options.type 'f16' or 'bf16'",
                 call.first, article(first.type.name), first.type.name, call.function);
            return outcome::failed;
        }
        if (named != 0 && named != job.datatype) {
            fail(report, code_type, error_class::type, "options.type is '%s' but `%s` is %s %s", type_text,
                 call.first, article(first.type.name), first.type.name);
            return outcome::failed;
        }
    }

    typed_array const* const operands[] = {&first, &second};

    // options.dimensions, and the rows it makes.
    veknor_size_t row_length = 0;
    if (!read_count(env, dimensions, "options.dimensions", code_dimensions, 1, row_length, report))
        return outcome::failed;
    for (typed_array const* array : operands) {
        if (array->length % row_length == 0) continue;
        fail(report, code_dimensions, error_class::range,
             "`%s` holds %zu elements, which is not a multiple of options.dimensions = %llu",
             array == &first ? call.first : call.second, array->length, static_cast<unsigned long long>(row_length));
        return outcome::failed;
    }
    job.first_rows = first.length / row_length;
    job.second_rows = second.length / row_length;
    job.row_bytes = row_length * first.type.element_size;
    bool const packed_bits = job.kind == metric_hamming || job.kind == metric_jaccard;
    job.n = packed_bits ? job.row_bytes : row_length;
    if (packed_bits) job.datatype = datatype_b8;

    if (call.knn) {
        if (!read_count(env, arguments[2], "`k`", code_k, 0, job.k, report)) return outcome::failed;
        if (job.second_rows >= 0xFFFFFFFFu) {
            fail(report, code_dimensions, error_class::range,
                 "`database` holds %llu rows; knn numbers at most 4294967294 rows in its Uint32Array of indices",
                 static_cast<unsigned long long>(job.second_rows));
            return outcome::failed;
        }
    }

    napi_typeof(env, threads, &value_type);
    if (value_type != napi_undefined &&
        !read_count(env, threads, "options.threads", code_threads, 0, job.threads, report))
        return outcome::failed;

    punned_kernel kernel = nullptr;
    veknor_capability_t capability = cap_serial;
    veknor_find_kernel_punned(job.kind, job.datatype, __atomic_load_n(&static_capabilities, __ATOMIC_RELAXED),
                              VEKNOR_ALL_CAPABILITIES, &kernel, &capability);
    if (!kernel) {
        fail(report, code_kernel, error_class::plain, "%s has no '%s' kernel for %s%s", call.function, metric_text,
             first.type.name, job.datatype == datatype_i8 || job.datatype == datatype_u8
                                  ? ": the divergences take floating-point arrays"
                                  : "");
        return outcome::failed;
    }

    veknor_size_t const columns = call.knn ? job.k : job.second_rows;
    if (__builtin_mul_overflow(job.first_rows, columns, &parsed.result_count) ||
        parsed.result_count > (veknor_size_t(1) << 53)) {
        fail(report, code_memory, error_class::range, "%s: a result of %llu × %llu is too large", call.function,
             static_cast<unsigned long long>(job.first_rows), static_cast<unsigned long long>(columns));
        return outcome::failed;
    }

    // options.out
    if (out) {
        napi_typeof(env, out, &value_type);
        parsed.has_out = value_type != napi_undefined;
    }
    if (parsed.has_out) {
        if (!get_typed_array(env, out, parsed.out) || parsed.out.code != napi_float64_array) {
            fail(report, code_out, error_class::type, "options.out must be a Float64Array, got %s%s%s",
                 parsed.out.value ? article(parsed.out.type.name) : "", parsed.out.value ? " " : "",
                 parsed.out.value ? parsed.out.type.name : describe(env, out));
            return outcome::failed;
        }
        if (parsed.out.length != parsed.result_count) {
            fail(report, code_out, error_class::range,
                 "options.out holds %zu elements, but %llu × %llu rows give %llu distances", parsed.out.length,
                 static_cast<unsigned long long>(job.first_rows), static_cast<unsigned long long>(job.second_rows),
                 static_cast<unsigned long long>(parsed.result_count));
            return outcome::failed;
        }
        // Distances written over rows still to be read would be read back as input.
        auto const bytes = [](void const* data) { return static_cast<char const*>(data); };
        char const* const out_begin = bytes(parsed.out.data);
        char const* const out_end = out_begin + parsed.out.length * sizeof(double);
        for (typed_array const* array : operands) {
            if (array->length == 0 || parsed.out.length == 0) continue;
            char const* const begin = bytes(array->data);
            char const* const end = begin + array->length * array->type.element_size;
            if (begin < out_end && out_begin < end) {
                fail(report, code_out, error_class::range, "options.out overlaps `%s`",
                     array == &first ? call.first : call.second);
                return outcome::failed;
            }
        }
    }
    job.first = first.data;
    job.second = second.data;
    return outcome::ok;
}

// A new typed array of `count` elements and its data; null, perhaps with an
// exception pending, if it cannot be made.
napi_value new_typed_array(napi_env env, napi_typedarray_type type, std::size_t element_size, veknor_size_t count,
                           void** data) {
    std::size_t const bytes = count * element_size;
    // Node-API ends the process when V8 cannot allocate an ArrayBuffer, so a
    // large one is first asked of the C allocator, which V8's draws on too.
    // The probe is kept in a volatile: a compiler may otherwise drop a malloc
    // whose block is only freed, and take it as a success (clang does).
    if (bytes >= (std::size_t(1) << 24)) {
        void* volatile probe = std::malloc(bytes);
        if (!probe) return nullptr;
        std::free(probe);
    }
    napi_value buffer, array;
    if (napi_create_arraybuffer(env, bytes, data, &buffer) != napi_ok ||
        napi_create_typedarray(env, type, count, buffer, 0, &array) != napi_ok)
        return nullptr;
    return array;
}

// Makes the outputs of a job: cdist's Float64Array (options.out or a new
// one), knn's { indices, distances }. Returns what the call resolves with.
outcome make_outputs(napi_env env, signature const& call, parsed_call& parsed, napi_value& result,
                     error_report& report) {
    batch_job& job = parsed.job;
    void* data = nullptr;
    if (!call.knn) {
        if (parsed.has_out) {
            result = parsed.out.value;
            job.distances = static_cast<veknor_distance_t*>(parsed.out.data);
            return outcome::ok;
        }
        result = new_typed_array(env, napi_float64_array, sizeof(double), parsed.result_count, &data);
        job.distances = static_cast<veknor_distance_t*>(data);
        if (!result) {
            napi_value ignored;
            napi_get_and_clear_last_exception(env, &ignored);
            fail(report, code_memory, error_class::range, "%s cannot allocate %llu × %llu distances", call.function,
                 static_cast<unsigned long long>(job.first_rows), static_cast<unsigned long long>(job.second_rows));
            return outcome::failed;
        }
        return outcome::ok;
    }
    napi_value indices = nullptr, distances = nullptr;
    if (napi_create_object(env, &result) == napi_ok) {
        indices = new_typed_array(env, napi_uint32_array, sizeof(std::uint32_t), parsed.result_count, &data);
        job.indices = static_cast<std::uint32_t*>(data);
        if (indices) {
            distances = new_typed_array(env, napi_float64_array, sizeof(double), parsed.result_count, &data);
            job.distances = static_cast<veknor_distance_t*>(data);
        }
    }
    if (distances && parsed.result_count)
        job.wide_indices = static_cast<veknor_size_t*>(std::malloc(parsed.result_count * sizeof(veknor_size_t)));
    if (!distances || (parsed.result_count && !job.wide_indices)) {
        napi_value ignored;
        napi_get_and_clear_last_exception(env, &ignored);
        fail(report, code_memory, error_class::range, "%s cannot allocate %llu × %llu neighbours", call.function,
             static_cast<unsigned long long>(job.first_rows), static_cast<unsigned long long>(job.k));
        return outcome::failed;
    }
    if (napi_set_named_property(env, result, "indices", indices) != napi_ok ||
        napi_set_named_property(env, result, "distances", distances) != napi_ok)
        return outcome::exception;
    return outcome::ok;
}

napi_value batch_sync(napi_env env, napi_callback_info info, signature const& call) {
    parsed_call parsed;
    error_report report;
    napi_value result = nullptr;
    outcome state = parse(env, info, call, parsed, report);
    if (state == outcome::ok) state = make_outputs(env, call, parsed, result, report);
    if (state == outcome::ok) {
        run(parsed.job);
        if (parsed.job.status != veknor_ok) {
            report_status(report, call, parsed.job.status);
            state = outcome::failed;
        }
    }
    std::free(parsed.job.wide_indices);
    if (state == outcome::failed) return throw_report(env, report);
    return state == outcome::ok ? result : nullptr;
}

// ---- asynchronous calls ---------------------------------------------------------
//
// The job runs on a thread of Node.js's pool. What it reads must stay where it
// is until then: views over a SharedArrayBuffer do (it is never detached or
// shrunk, and a reference keeps it alive); an ordinary ArrayBuffer may be
// detached, transferred and freed, or shrunk, while the job runs, so its rows
// are copied when the call is made. The results go into arrays nobody else
// holds until the promise settles; an options.out over an ordinary ArrayBuffer
// is filled on the JavaScript thread when the job is done, and the promise is
// rejected, writing nothing, if it was detached or resized meanwhile.

struct async_call {
    parsed_call parsed;
    signature const* call = nullptr;
    napi_deferred deferred = nullptr;
    napi_async_work work = nullptr;
    napi_ref keep[3] = {};       // the arrays read or written in place
    napi_ref result = nullptr;  // what the promise resolves with
    void* copies[2] = {};       // rows copied from ordinary ArrayBuffers
    double* out_scratch = nullptr;
};

void release(napi_env env, async_call* state) {
    for (napi_ref reference : state->keep)
        if (reference) napi_delete_reference(env, reference);
    if (state->result) napi_delete_reference(env, state->result);
    if (state->work) napi_delete_async_work(env, state->work);
    for (void* copy : state->copies) std::free(copy);
    std::free(state->out_scratch);
    std::free(state->parsed.job.wide_indices);
    std::free(state);
}

void reject_with(napi_env env, napi_deferred deferred, outcome state, error_report const& report) {
    napi_value error = nullptr;
    if (state == outcome::failed) error = error_of(env, report);
    if (!error) napi_get_and_clear_last_exception(env, &error);
    napi_reject_deferred(env, deferred, error);
}

void execute(napi_env, void* data) { run(static_cast<async_call*>(data)->parsed.job); }

void complete(napi_env env, napi_status status, void* data) {
    async_call* const state = static_cast<async_call*>(data);
    parsed_call& parsed = state->parsed;
    error_report report;
    napi_value value = nullptr;
    bool ok = false;
    if (status != napi_ok) {
        fail(report, code_cancelled, error_class::plain, "%sAsync was cancelled before it ran", state->call->function);
    } else if (parsed.job.status != veknor_ok) {
        report_status(report, *state->call, parsed.job.status);
    } else if (state->out_scratch) {
        typed_array out;
        napi_value array = nullptr;
        napi_get_reference_value(env, state->keep[2], &array);
        if (!array || !get_typed_array(env, array, out) || out.length != parsed.result_count) {
            fail(report, code_detached, error_class::plain,
                 "options.out was detached or resized while %sAsync ran; nothing was written", state->call->function);
        } else {
            std::memcpy(out.data, state->out_scratch, parsed.result_count * sizeof(double));
            value = array;
            ok = true;
        }
    } else {
        ok = napi_get_reference_value(env, state->result, &value) == napi_ok;
    }
    if (ok) napi_resolve_deferred(env, state->deferred, value);
    else reject_with(env, state->deferred, outcome::failed, report);
    release(env, state);
}

// Keeps `array` in place for the job if its buffer is shared; otherwise copies its rows.
bool hold(napi_env env, async_call* state, typed_array const& array, int slot, void const*& data) {
    std::size_t const bytes = array.length * array.type.element_size;
    if (array.shared || bytes == 0) {
        if (napi_create_reference(env, array.value, 1, &state->keep[slot]) != napi_ok) return false;
        return true;
    }
    void* copy = std::malloc(bytes);
    if (!copy) return false;
    std::memcpy(copy, array.data, bytes);
    state->copies[slot] = copy;
    data = copy;
    return true;
}

napi_value batch_async(napi_env env, napi_callback_info info, signature const& call) {
    napi_value promise = nullptr;
    napi_deferred deferred = nullptr;
    if (napi_create_promise(env, &deferred, &promise) != napi_ok) return nullptr;
    async_call* const state = static_cast<async_call*>(std::calloc(1, sizeof(async_call)));
    error_report report;
    outcome status = outcome::failed;
    if (!state) {
        fail(report, code_memory, error_class::range, "%sAsync cannot allocate its state", call.function);
        reject_with(env, deferred, status, report);
        return promise;
    }
    new (state) async_call();
    state->call = &call;
    state->deferred = deferred;
    parsed_call& parsed = state->parsed;
    napi_value result = nullptr, name = nullptr;
    status = parse(env, info, call, parsed, report);
    if (status == outcome::ok) status = make_outputs(env, call, parsed, result, report);
    if (status == outcome::ok) {
        batch_job& job = parsed.job;
        bool held = hold(env, state, parsed.first, 0, job.first);
        // cdistAsync(x, x): one copy serves both.
        bool const same = state->copies[0] && parsed.second.data == parsed.first.data &&
                          parsed.second.length == parsed.first.length;
        if (same) job.second = job.first;
        held = held && (same || hold(env, state, parsed.second, 1, job.second));
        if (held && parsed.has_out) {
            held = napi_create_reference(env, parsed.out.value, 1, &state->keep[2]) == napi_ok;
            if (held && !parsed.out.shared && parsed.result_count) {
                state->out_scratch = static_cast<double*>(std::malloc(parsed.result_count * sizeof(double)));
                job.distances = state->out_scratch;
                held = state->out_scratch != nullptr;
            }
        }
        if (!held) {
            fail(report, code_memory, error_class::range, "%sAsync cannot hold its arrays", call.function);
            status = outcome::failed;
        }
    }
    if (status == outcome::ok &&
        (napi_create_reference(env, result, 1, &state->result) != napi_ok ||
         napi_create_string_utf8(env, call.knn ? "veknor.knnAsync" : "veknor.cdistAsync", NAPI_AUTO_LENGTH, &name) !=
             napi_ok ||
         napi_create_async_work(env, nullptr, name, execute, complete, state, &state->work) != napi_ok ||
         napi_queue_async_work(env, state->work) != napi_ok))
        status = outcome::exception;
    if (status != outcome::ok) {
        reject_with(env, deferred, status, report);
        release(env, state);
    }
    return promise;
}

}  // namespace
}  // namespace veknor

extern "C" {

napi_value dense(napi_env env, napi_callback_info info, veknor_metric_kind_t kind, veknor_datatype_t datatype) {
    using veknor::throw_error;
    std::size_t count = 2;
    napi_value arguments[2];
    if (napi_get_cb_info(env, info, &count, arguments, nullptr, nullptr) != napi_ok || count != 2)
        return throw_error(env, veknor::code_arguments, "Wrong number of arguments");

    napi_typedarray_type type_a, type_b;
    std::size_t length_a, length_b;
    void* data_a;
    void* data_b;
    napi_status const status_a =
        napi_get_typedarray_info(env, arguments[0], &type_a, &length_a, &data_a, nullptr, nullptr);
    napi_status const status_b =
        napi_get_typedarray_info(env, arguments[1], &type_b, &length_b, &data_b, nullptr, nullptr);
    if (status_a != napi_ok || status_b != napi_ok || type_a != type_b || length_a != length_b)
        return throw_error(env, veknor::code_array,
                           "Both arguments must be typed arrays of matching types and dimensionality");

    veknor::array_type const type = veknor::type_of(type_a);
    if (type.datatype == 0)
        return throw_error(env, veknor::code_type,
                           "Only `float64`, `float32`, `int8` and `uint8` arrays are supported in JavaScript bindings");
    if (datatype == 0) datatype = type.datatype;

    punned_kernel kernel = nullptr;
    veknor_capability_t capability = cap_serial;
    veknor_find_kernel_punned(kind, datatype, __atomic_load_n(&static_capabilities, __ATOMIC_RELAXED),
                              VEKNOR_ALL_CAPABILITIES, &kernel, &capability);
    if (!kernel) return throw_error(env, veknor::code_kernel, "Unsupported datatype for given metric");

    // Packed bits are counted in bytes, whatever the arrays' element size.
    veknor_size_t const n = datatype == datatype_b8 ? length_a * type.element_size : length_a;
    veknor_distance_t distance = 0;
    reinterpret_cast<dense_kernel>(kernel)(data_a, data_b, n, &distance);

    napi_value value;
    if (napi_create_double(env, distance, &value) != napi_ok) return nullptr;
    return value;
}

napi_value api_ip(napi_env env, napi_callback_info info) { return dense(env, info, metric_dot, 0); }
napi_value api_cos(napi_env env, napi_callback_info info) { return dense(env, info, metric_cos, 0); }
napi_value api_l2sq(napi_env env, napi_callback_info info) { return dense(env, info, metric_l2sq, 0); }
napi_value api_l2(napi_env env, napi_callback_info info) { return dense(env, info, metric_l2, 0); }
napi_value api_kl(napi_env env, napi_callback_info info) { return dense(env, info, metric_kl, 0); }
napi_value api_js(napi_env env, napi_callback_info info) { return dense(env, info, metric_js, 0); }
napi_value api_hamming(napi_env env, napi_callback_info info) { return dense(env, info, metric_hamming, datatype_b8); }
napi_value api_jaccard(napi_env env, napi_callback_info info) { return dense(env, info, metric_jaccard, datatype_b8); }

}  // extern "C"

namespace veknor {
namespace {

napi_value api_cdist(napi_env env, napi_callback_info info) { return batch_sync(env, info, cdist_signature); }
napi_value api_knn(napi_env env, napi_callback_info info) { return batch_sync(env, info, knn_signature); }
napi_value api_cdist_async(napi_env env, napi_callback_info info) { return batch_async(env, info, cdist_signature); }
napi_value api_knn_async(napi_env env, napi_callback_info info) { return batch_async(env, info, knn_signature); }

// The nine pairwise functions first, then the batch functions.
constexpr napi_property_descriptor functions[] = {
    method("dot", api_ip),          method("inner", api_ip),           method("sqeuclidean", api_l2sq),
    method("euclidean", api_l2),    method("cosine", api_cos),         method("hamming", api_hamming),
    method("jaccard", api_jaccard), method("kullbackleibler", api_kl), method("jensenshannon", api_js),
    method("cdist", api_cdist),     method("knn", api_knn),            method("cdistAsync", api_cdist_async),
    method("knnAsync", api_knn_async),
};

}  // namespace
}  // namespace veknor

napi_value Init(napi_env env, napi_value exports) {
    napi_define_properties(env, exports, sizeof(veknor::functions) / sizeof(veknor::functions[0]), veknor::functions);
    __atomic_store_n(&static_capabilities, veknor_capabilities(), __ATOMIC_RELAXED);
    return exports;
}
