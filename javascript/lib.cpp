// The Node.js add-on: nine functions that take two typed arrays and return one
// number, compiled into the same shared object as the C library.

#include <veknor.h>

// Only calls of the first Node-API version are made, so any Node-API host can
// load the add-on.
#define NAPI_VERSION 1
#include <node_api.h>

#include <cstddef>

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

constexpr napi_property_descriptor method(char const* name, napi_callback callback) {
    return napi_property_descriptor{name, nullptr, callback, nullptr, nullptr, nullptr, napi_default, nullptr};
}

constexpr napi_property_descriptor functions[] = {
    method("dot", api_ip),          method("inner", api_ip),           method("sqeuclidean", api_l2sq),
    method("euclidean", api_l2),    method("cosine", api_cos),         method("hamming", api_hamming),
    method("jaccard", api_jaccard), method("kullbackleibler", api_kl), method("jensenshannon", api_js),
};

// The typed-array element types the functions accept, by Node-API type code.
struct array_type {
    veknor_datatype_t datatype;  // 0: rejected
    std::size_t element_size;
};
array_type const array_types[] = {
    {datatype_i8, 1},   // napi_int8_array
    {datatype_u8, 1},   // napi_uint8_array
    {0, 1},             // napi_uint8_clamped_array
    {0, 2},             // napi_int16_array
    {0, 2},             // napi_uint16_array
    {0, 4},             // napi_int32_array
    {0, 4},             // napi_uint32_array
    {datatype_f32, 4},  // napi_float32_array
    {datatype_f64, 8},  // napi_float64_array
};

array_type type_of(napi_typedarray_type type) {
    std::size_t const code = static_cast<std::size_t>(type);
    return code < sizeof(array_types) / sizeof(array_types[0]) ? array_types[code] : array_type{0, 0};
}

napi_value throw_error(napi_env env, char const* message) {
    napi_throw_error(env, nullptr, message);
    return nullptr;
}

}  // namespace
}  // namespace veknor

extern "C" {

napi_value Init(napi_env env, napi_value exports) {
    napi_define_properties(env, exports, sizeof(veknor::functions) / sizeof(veknor::functions[0]), veknor::functions);
    __atomic_store_n(&static_capabilities, veknor_capabilities(), __ATOMIC_RELAXED);
    return exports;
}

napi_value dense(napi_env env, napi_callback_info info, veknor_metric_kind_t kind, veknor_datatype_t datatype) {
    using veknor::throw_error;
    std::size_t count = 2;
    napi_value arguments[2];
    if (napi_get_cb_info(env, info, &count, arguments, nullptr, nullptr) != napi_ok || count != 2)
        return throw_error(env, "Wrong number of arguments");

    napi_typedarray_type type_a, type_b;
    std::size_t length_a, length_b;
    void* data_a;
    void* data_b;
    napi_status const status_a =
        napi_get_typedarray_info(env, arguments[0], &type_a, &length_a, &data_a, nullptr, nullptr);
    napi_status const status_b =
        napi_get_typedarray_info(env, arguments[1], &type_b, &length_b, &data_b, nullptr, nullptr);
    if (status_a != napi_ok || status_b != napi_ok || type_a != type_b || length_a != length_b)
        return throw_error(env, "Both arguments must be typed arrays of matching types and dimensionality");

    veknor::array_type const type = veknor::type_of(type_a);
    if (type.datatype == 0)
        return throw_error(env,
                           "Only `float64`, `float32`, `int8` and `uint8` arrays are supported in JavaScript bindings");
    if (datatype == 0) datatype = type.datatype;

    punned_kernel kernel = nullptr;
    veknor_capability_t capability = cap_serial;
    veknor_find_kernel_punned(kind, datatype, __atomic_load_n(&static_capabilities, __ATOMIC_RELAXED),
                              VEKNOR_ALL_CAPABILITIES, &kernel, &capability);
    if (!kernel) return throw_error(env, "Unsupported datatype for given metric");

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
