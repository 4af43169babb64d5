// veknor._veknor: the CPython extension module of the Python package.
//
// Pairwise functions take the METH_FASTCALL convention and read numpy arrays
// through numpy's C API (their fields directly: cheaper per call than the
// buffer protocol); any other object with the buffer protocol is viewed as an
// array first. Kernels are the library's own, looked up once at import in the
// registry, so a call costs the argument checks and one indirect call.
// cdist and knn pass rows in place, at their strides, to the library's batch
// functions, with the GIL released.

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <veknor.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "docs.h"

namespace {

// ---- element types ----------------------------------------------------------

enum element : int { e_f64, e_f32, e_f16, e_bf16, e_i8, e_u8, e_bool, element_count };

struct element_info {
    char const* name;
    veknor_datatype_t datatype;  // of the numeric kernels; bit kernels read every type as b8
};

constexpr element_info elements[element_count] = {
    {"float64", datatype_f64}, {"float32", datatype_f32}, {"float16", datatype_f16}, {"bf16", datatype_bf16},
    {"int8", datatype_i8},     {"uint8", datatype_u8},    {"bool", 0},
};

// The element type of a numpy type number; uint16 is bf16 only when asked for.
int element_of_type(int type) {
    switch (type) {
    case NPY_DOUBLE: return e_f64;
    case NPY_FLOAT: return e_f32;
    case NPY_HALF: return e_f16;
    case NPY_BYTE: return e_i8;
    case NPY_UBYTE: return e_u8;
    case NPY_BOOL: return e_bool;
    default: return element_count;
    }
}

// The numpy type numbers of the fast path's table: the supported ones are
// all up to NPY_HALF (numpy 2 renamed NPY_NTYPES).
constexpr int type_numbers = NPY_HALF + 1;

// ---- metrics ----------------------------------------------------------------

struct metric {
    char const* name;  // the function and the cdist/knn metric name
    veknor_metric_kind_t kind;
    bool bits;                   // reads the bytes of the arrays as packed bits
    char const* operands[2];     // argument names in messages
    dense_kernel kernels[element_count];  // null: no kernel for that element type
    // Kernels by numpy type number for the fast path of a call; null for
    // types that need more than a lookup (uint16 as bf16, unsupported).
    dense_kernel by_type[type_numbers];
};

enum metric_id : int { m_dot, m_inner, m_cos, m_l2sq, m_l2, m_hamming, m_jaccard, m_kl, m_js, metric_count };

metric metrics[metric_count] = {
    {"dot", metric_dot, false, {"a", "b"}, {}, {}},
    {"inner", metric_dot, false, {"a", "b"}, {}, {}},
    {"cosine", metric_cos, false, {"u", "v"}, {}, {}},
    {"sqeuclidean", metric_l2sq, false, {"u", "v"}, {}, {}},
    {"euclidean", metric_l2, false, {"u", "v"}, {}, {}},
    {"hamming", metric_hamming, true, {"u", "v"}, {}, {}},
    {"jaccard", metric_jaccard, true, {"u", "v"}, {}, {}},
    {"kullbackleibler", metric_kl, false, {"p", "q"}, {}, {}},
    {"jensenshannon", metric_js, false, {"p", "q"}, {}, {}},
};

// Binds every kernel for this processor, as the entry points would.
void bind_kernels() {
    veknor_capability_t const supported = veknor_capabilities();
    for (metric& m : metrics) {
        for (int e = 0; e < element_count; ++e) {
            bool const bit_type = e == e_i8 || e == e_u8 || e == e_bool;
            veknor_datatype_t const datatype = m.bits ? (bit_type ? datatype_b8 : 0) : elements[e].datatype;
            if (datatype == 0) continue;
            punned_kernel kernel = nullptr;
            veknor_capability_t capability = 0;
            veknor_find_kernel_punned(m.kind, datatype, supported, VEKNOR_ALL_CAPABILITIES, &kernel, &capability);
            m.kernels[e] = reinterpret_cast<dense_kernel>(kernel);
        }
        for (int type = 0; type < type_numbers; ++type) {
            int const e = element_of_type(type);
            m.by_type[type] = e < element_count ? m.kernels[e] : nullptr;
        }
    }
}

// "float64, float32 and int8": the element types a metric takes, for messages.
void list_elements(metric const& m, char* text, std::size_t size) {
    int count = 0, written = 0;
    for (dense_kernel k : m.kernels) count += k != nullptr;
    text[0] = '\0';
    for (int e = 0; e < element_count; ++e) {
        if (!m.kernels[e]) continue;
        std::size_t const used = std::strlen(text);
        char const* separator = written == 0 ? "" : written == count - 1 ? " and " : ", ";
        PyOS_snprintf(text + used, size - used, "%s%s", separator, e == e_bf16 ? "bf16 (uint16 with dtype='bf16')"
                                                                            : elements[e].name);
        ++written;
    }
}

// ---- arguments --------------------------------------------------------------

// A METH_FASTCALL | METH_KEYWORDS signature: the first `positional` names may
// be passed by position, the first `positional_only` only so, the first
// `required` must be passed.
struct signature {
    char const* function;
    char const* const* names;
    int count, positional, positional_only, required;
};

// Borrowed references to the arguments in `values`, null where not given.
bool parse_arguments(signature const& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** values) {
    for (int i = 0; i < s.count; ++i) values[i] = nullptr;
    if (nargs > s.positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %d positional arguments (%zd given)", s.function,
                     s.positional, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
    Py_ssize_t const keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* const key = PyTuple_GET_ITEM(kwnames, k);
        int found = -1;
        for (int i = s.positional_only; i < s.count && found < 0; ++i)
            if (PyUnicode_CompareWithASCIIString(key, s.names[i]) == 0) found = i;
        if (found < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", s.function, key);
            return false;
        }
        if (values[found]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", s.function, s.names[found]);
            return false;
        }
        values[found] = args[nargs + k];
    }
    for (int i = 0; i < s.required; ++i)
        if (!values[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", s.function, s.names[i],
                         i + 1);
            return false;
        }
    return true;
}

// dtype=None or dtype='bf16' (also 'bfloat16'): whether uint16 arrays hold bf16.
bool parse_dtype(char const* function, PyObject* dtype, bool* as_bf16) {
    *as_bf16 = false;
    if (!dtype || dtype == Py_None) return true;
    if (PyUnicode_Check(dtype) && (PyUnicode_CompareWithASCIIString(dtype, "bf16") == 0 ||
                                   PyUnicode_CompareWithASCIIString(dtype, "bfloat16") == 0)) {
        *as_bf16 = true;
        return true;
    }
    PyErr_Format(PyExc_ValueError,
                 "%s: dtype must be None or 'bf16' (uint16 arrays of bfloat16 bit patterns), got %R; "
                 "other dtypes are taken from the arrays",
                 function, dtype);
    return false;
}

// ---- operands ---------------------------------------------------------------

// An owned reference to an ndarray owning or viewing the argument.
struct array_ref {
    PyArrayObject* array = nullptr;
    array_ref() = default;
    array_ref(array_ref const&) = delete;
    array_ref& operator=(array_ref const&) = delete;
    ~array_ref() { Py_XDECREF(array); }
    void reset(PyArrayObject* replacement) {
        Py_XDECREF(array);
        array = replacement;
    }
};

// The argument itself if it is an ndarray, else an array viewing its buffer.
bool to_array(PyObject* object, char const* function, char const* name, array_ref& out) {
    if (PyArray_Check(object)) {
        Py_INCREF(object);
        out.reset(reinterpret_cast<PyArrayObject*>(object));
        return true;
    }
    if (!PyObject_CheckBuffer(object)) {
        PyErr_Format(PyExc_TypeError, "%s: %s must be a numpy array or an object with the buffer protocol, got %.200s",
                     function, name, Py_TYPE(object)->tp_name);
        return false;
    }
    // Through a memoryview: numpy would read bytes as one string, not as uint8.
    PyObject* const view = PyMemoryView_FromObject(object);
    if (!view) return false;
    PyObject* const array = PyArray_FromAny(view, nullptr, 0, 0, 0, nullptr);
    Py_DECREF(view);
    if (!array) return false;
    out.reset(reinterpret_cast<PyArrayObject*>(array));
    return true;
}

PyObject* shape_of(PyArrayObject* array) {
    int const ndim = PyArray_NDIM(array);
    PyObject* const shape = PyTuple_New(ndim);
    if (!shape) return nullptr;
    for (int i = 0; i < ndim; ++i) {
        PyObject* const length = PyLong_FromSsize_t(PyArray_DIM(array, i));
        if (!length) {
            Py_DECREF(shape);
            return nullptr;
        }
        PyTuple_SET_ITEM(shape, i, length);
    }
    return shape;
}

// Raises `type` with "<function>: <text> <shape a> and <shape b>" or, with b
// null, "<function>: <text> <shape a>".
void raise_with_shapes(PyObject* type, char const* function, char const* text, PyArrayObject* a, PyArrayObject* b) {
    PyObject* const shape_a = shape_of(a);
    PyObject* const shape_b = b ? shape_of(b) : nullptr;
    if (shape_a && (shape_b || !b)) {
        if (b)
            PyErr_Format(type, "%s: %s %R and %R", function, text, shape_a, shape_b);
        else
            PyErr_Format(type, "%s: %s %R", function, text, shape_a);
    }
    Py_XDECREF(shape_a);
    Py_XDECREF(shape_b);
}

// The element type of an array for the metric, or element_count with a
// TypeError set.
int resolve_element(metric const& m, char const* function, char const* name, PyArrayObject* array, bool as_bf16) {
    int const type = PyArray_TYPE(array);
    PyArray_Descr* const descr = PyArray_DESCR(array);
    int e = element_of_type(type);
    if (as_bf16) {
        if (type != NPY_USHORT) {
            PyErr_Format(PyExc_TypeError,
                         "%s: dtype='bf16' reads uint16 arrays of bfloat16 bit patterns, but %s has dtype %S",
                         function, name, descr);
            return element_count;
        }
        e = e_bf16;
    } else if (type == NPY_USHORT && !m.bits) {
        PyErr_Format(PyExc_TypeError,
                     "%s: %s has dtype uint16; pass dtype='bf16' if it holds bfloat16 bit patterns", function, name);
        return element_count;
    }
    if (e == element_count || !m.kernels[e]) {
        char supported[160];
        list_elements(m, supported, sizeof supported);
        if (m.bits)
            PyErr_Format(PyExc_TypeError,
                         "%s: %s counts bits of packed bytes and takes %s arrays (numpy.packbits packs booleans), "
                         "but %s has dtype %S",
                         function, m.name, supported, name, descr);
        else
            PyErr_Format(PyExc_TypeError, "%s: %s takes %s arrays, but %s has dtype %S", function, m.name, supported,
                         name, descr);
        return element_count;
    }
    return e;
}

bool same_elements(char const* function, char const* name_a, char const* name_b, PyArrayObject* a, PyArrayObject* b,
                   int element_a, int element_b) {
    if (element_a == element_b) return true;
    PyErr_Format(PyExc_TypeError, "%s: %s and %s must have the same dtype, got %S and %S", function, name_a, name_b,
                 PyArray_DESCR(a), PyArray_DESCR(b));
    return false;
}

bool is_native_and_aligned(PyArrayObject* array) {
    return PyArray_ISALIGNED(array) && PyArray_ISNOTSWAPPED(array);
}

// A C-ordered, aligned, native-endian copy of an array (or the array itself
// when it is one already).
bool make_contiguous(array_ref& operand) {
    PyArray_Descr* const native = PyArray_DescrNewByteorder(PyArray_DESCR(operand.array), NPY_NATIVE);
    if (!native) return false;
    PyObject* const copy =
        PyArray_FromArray(operand.array, native, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED);  // steals native
    if (!copy) return false;
    operand.reset(reinterpret_cast<PyArrayObject*>(copy));
    return true;
}

// Operands of at least this many bytes each are measured with the GIL
// released: releasing and taking it back costs about 0.06 us, 4 % of a dot
// product of two such float32 vectors.
constexpr npy_intp release_gil_bytes = npy_intp(1) << 16;

double call_kernel(dense_kernel kernel, void const* a, void const* b, npy_intp n, npy_intp bytes) {
    veknor_distance_t result = 0;
    if (bytes >= release_gil_bytes) {
        Py_BEGIN_ALLOW_THREADS kernel(a, b, veknor_size_t(n), &result);
        Py_END_ALLOW_THREADS
    } else {
        kernel(a, b, veknor_size_t(n), &result);
    }
    return result;
}

// ---- pairwise functions -----------------------------------------------------

// Everything but the fast path: other objects, strided arrays, keywords, errors.
PyObject* pairwise_general(metric const& m, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    char const* const names[] = {m.operands[0], m.operands[1], "dtype"};
    // The bit metrics read bytes whatever the dtype, so they take no dtype.
    signature const s{m.name, names, m.bits ? 2 : 3, 2, 2, 2};
    PyObject* values[3] = {nullptr, nullptr, nullptr};
    if (!parse_arguments(s, args, nargs, kwnames, values)) return nullptr;
    bool as_bf16 = false;
    if (!parse_dtype(m.name, values[2], &as_bf16)) return nullptr;

    array_ref a, b;
    if (!to_array(values[0], m.name, m.operands[0], a) || !to_array(values[1], m.name, m.operands[1], b))
        return nullptr;
    if (PyArray_NDIM(a.array) != 1 || PyArray_NDIM(b.array) != 1) {
        char text[64];
        PyOS_snprintf(text, sizeof text, "%s and %s must be 1-D arrays, got shapes", m.operands[0], m.operands[1]);
        raise_with_shapes(PyExc_ValueError, m.name, text, a.array, b.array);
        return nullptr;
    }
    int const element_a = resolve_element(m, m.name, m.operands[0], a.array, as_bf16);
    if (element_a == element_count) return nullptr;
    int const element_b = resolve_element(m, m.name, m.operands[1], b.array, as_bf16);
    if (element_b == element_count) return nullptr;
    if (!same_elements(m.name, m.operands[0], m.operands[1], a.array, b.array, element_a, element_b)) return nullptr;
    if (PyArray_DIM(a.array, 0) != PyArray_DIM(b.array, 0)) {
        char text[80];
        PyOS_snprintf(text, sizeof text, "%s and %s must have the same length, got shapes", m.operands[0],
                      m.operands[1]);
        raise_with_shapes(PyExc_ValueError, m.name, text, a.array, b.array);
        return nullptr;
    }
    // Strided, misaligned or byte-swapped vectors are copied: the kernels read
    // contiguous native elements.
    for (array_ref* operand : {&a, &b})
        if (!(PyArray_IS_C_CONTIGUOUS(operand->array) && is_native_and_aligned(operand->array)) &&
            !make_contiguous(*operand))
            return nullptr;
    npy_intp const n = PyArray_DIM(a.array, 0);
    npy_intp const bytes = n * PyArray_ITEMSIZE(a.array);
    return PyFloat_FromDouble(
        call_kernel(m.kernels[element_a], PyArray_DATA(a.array), PyArray_DATA(b.array), n, bytes));
}

constexpr int fast_flags = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED;

// The fast path: two exact ndarrays, 1-D, contiguous, aligned, native, of one
// directly supported type and length, small enough to keep the GIL.
template <metric_id M>
PyObject* pairwise(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    metric const& m = metrics[M];
    if (nargs == 2 && !kwnames && PyArray_CheckExact(args[0]) && PyArray_CheckExact(args[1])) {
        auto const a = reinterpret_cast<PyArrayObject*>(args[0]);
        auto const b = reinterpret_cast<PyArrayObject*>(args[1]);
        int const type = PyArray_TYPE(a);
        if (PyArray_NDIM(a) == 1 && PyArray_NDIM(b) == 1 && PyArray_TYPE(b) == type && type < type_numbers &&
            PyArray_DIM(a, 0) == PyArray_DIM(b, 0) && (PyArray_FLAGS(a) & PyArray_FLAGS(b) & fast_flags) == fast_flags &&
            PyArray_ISNOTSWAPPED(a) && PyArray_ISNOTSWAPPED(b)) {
            dense_kernel const kernel = m.by_type[type];
            npy_intp const n = PyArray_DIM(a, 0);
            if (kernel && n * PyArray_ITEMSIZE(a) < release_gil_bytes) {
                veknor_distance_t result;
                kernel(PyArray_DATA(a), PyArray_DATA(b), veknor_size_t(n), &result);
                return PyFloat_FromDouble(result);
            }
        }
    }
    return pairwise_general(m, args, nargs, kwnames);
}

// ---- batch functions --------------------------------------------------------

// The metric of a cdist/knn `metric` argument, or null with an error set.
metric const* find_metric(char const* function, PyObject* name) {
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "%s: metric must be a string such as 'cosine', got %.200s", function,
                     Py_TYPE(name)->tp_name);
        return nullptr;
    }
    for (metric const& m : metrics)
        if (PyUnicode_CompareWithASCIIString(name, m.name) == 0) return &m;
    PyErr_Format(PyExc_ValueError,
                 "%s: unknown metric %R; veknor has 'dot' (or 'inner'), 'cosine', 'sqeuclidean', 'euclidean', "
                 "'hamming', 'jaccard', 'kullbackleibler' and 'jensenshannon'",
                 function, name);
    return nullptr;
}

// threads=None: one per processor this thread may run on; N >= 1: at most N.
bool parse_threads(char const* function, PyObject* threads, veknor_size_t* out) {
    *out = 0;
    if (!threads || threads == Py_None) return true;
    if (!PyLong_Check(threads) || PyBool_Check(threads)) {
        PyErr_Format(PyExc_TypeError, "%s: threads must be None or a positive integer, got %.200s", function,
                     Py_TYPE(threads)->tp_name);
        return false;
    }
    int overflow = 0;
    long long const count = PyLong_AsLongLongAndOverflow(threads, &overflow);
    if (count == -1 && PyErr_Occurred()) return false;
    if (count < 1 || overflow) {
        PyErr_Format(PyExc_ValueError, "%s: threads must be None or a positive integer, got %S", function, threads);
        return false;
    }
    *out = veknor_size_t(count);
    return true;
}

// The options cdist and knn share; the metric defaults to cosine, as in
// the JavaScript functions (scipy's cdist defaults to euclidean).
struct batch_options {
    metric const* m = &metrics[m_cos];
    bool as_bf16 = false;
    veknor_size_t threads = 0;
};

bool parse_batch_options(char const* function, PyObject* metric_name, PyObject* dtype, PyObject* threads,
                         batch_options& o) {
    if (metric_name && !(o.m = find_metric(function, metric_name))) return false;
    return parse_dtype(function, dtype, &o.as_bf16) && parse_threads(function, threads, &o.threads);
}

// The rows of a 2-D operand as the batch functions read them: `rows` rows of
// `columns` elements from `first`, `stride` bytes apart.
struct matrix {
    array_ref owner;
    char const* first = nullptr;
    npy_intp rows = 0, columns = 0, row_bytes = 0, stride = 0;
    bool reversed = false;  // read bottom-up: the results of its rows come out in reverse order
    int element = element_count;
};

// Two 2-D operands of one metric, named a and b in messages: arrays of one
// element type and row length.
bool prepare_operands(metric const& m, char const* function, char const* const names[2], PyObject* const objects[2],
                      bool as_bf16, matrix* const operands[2]) {
    for (int i = 0; i < 2; ++i)
        if (!to_array(objects[i], function, names[i], operands[i]->owner)) return false;
    PyArrayObject* const a = operands[0]->owner.array;
    PyArrayObject* const b = operands[1]->owner.array;
    if (PyArray_NDIM(a) != 2 || PyArray_NDIM(b) != 2) {
        char text[128];
        PyOS_snprintf(text, sizeof text, "%s and %s must be 2-D arrays of rows (one row: x.reshape(1, -1)), got shapes",
                      names[0], names[1]);
        raise_with_shapes(PyExc_ValueError, function, text, a, b);
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        operands[i]->element = resolve_element(m, function, names[i], operands[i]->owner.array, as_bf16);
        if (operands[i]->element == element_count) return false;
    }
    if (!same_elements(function, names[0], names[1], a, b, operands[0]->element, operands[1]->element)) return false;
    if (PyArray_DIM(a, 1) != PyArray_DIM(b, 1)) {
        char text[96];
        PyOS_snprintf(text, sizeof text, "%s and %s must have the same number of columns, got shapes", names[0],
                      names[1]);
        raise_with_shapes(PyExc_ValueError, function, text, a, b);
        return false;
    }
    return true;
}

// Rows at any stride at least one row apart are read in place, and so, when
// `may_reverse`, are rows at a negative stride (bottom-up). A last axis that
// is not contiguous (Fortran order, column slices), overlapping or repeated
// rows (stride 0), misaligned or byte-swapped elements are copied into a
// C-ordered array first: the kernels read rows of contiguous native elements.
bool lay_out(matrix& x, bool may_reverse) {
    PyArrayObject* array = x.owner.array;
    npy_intp const item = PyArray_ITEMSIZE(array);
    x.rows = PyArray_DIM(array, 0);
    x.columns = PyArray_DIM(array, 1);
    x.row_bytes = x.columns * item;
    x.first = static_cast<char const*>(PyArray_DATA(array));
    npy_intp const step = PyArray_STRIDE(array, 0);
    bool in_place = (x.columns <= 1 || PyArray_STRIDE(array, 1) == item) && is_native_and_aligned(array);
    if (in_place) {
        if (x.rows <= 1 || x.row_bytes == 0) {
            x.stride = x.row_bytes;
        } else if (step >= x.row_bytes) {
            x.stride = step;
        } else if (may_reverse && -step >= x.row_bytes) {
            x.first += (x.rows - 1) * step;
            x.stride = -step;
            x.reversed = true;
        } else {
            in_place = false;
        }
    }
    if (!in_place) {
        if (!make_contiguous(x.owner)) return false;
        x.first = static_cast<char const*>(PyArray_DATA(x.owner.array));
        x.stride = x.row_bytes;
        x.reversed = false;
    }
    // A pointer that is never read still must not be null when rows are counted.
    static char const nothing[8] = {};
    if (!x.first) x.first = nothing;
    return true;
}

// The first and one past the last byte a matrix of rows covers.
struct byte_range {
    char const* begin;
    char const* end;
};

byte_range range_of(char const* first, npy_intp rows, npy_intp stride, npy_intp row_bytes) {
    if (rows == 0 || row_bytes == 0) return {first, first};
    return {first, first + (rows - 1) * stride + row_bytes};
}

bool overlaps(byte_range x, byte_range y) { return x.begin < y.end && y.begin < x.end; }

// Reverses the order of the rows (or, with columns, of the 8-byte values of
// every row) of an output, in place.
void reverse_rows(char* first, npy_intp rows, npy_intp stride, npy_intp row_bytes) {
    for (npy_intp i = 0, j = rows - 1; i < j; ++i, --j)
        for (npy_intp byte = 0; byte < row_bytes; byte += 8) {
            char* const x = first + i * stride + byte;
            char* const y = first + j * stride + byte;
            char t[8];
            std::memcpy(t, x, 8), std::memcpy(x, y, 8), std::memcpy(y, t, 8);
        }
}

void reverse_columns(char* first, npy_intp rows, npy_intp stride, npy_intp columns) {
    for (npy_intp r = 0; r < rows; ++r) {
        double* const row = reinterpret_cast<double*>(first + r * stride);
        for (npy_intp i = 0, j = columns - 1; i < j; ++i, --j) {
            double const t = row[i];
            row[i] = row[j], row[j] = t;
        }
    }
}

// Raises the exception of a batch status other than veknor_ok. The arguments
// were checked before the call, so these are not expected but reported.
bool check_status(char const* function, veknor_status_t status) {
    switch (status) {
    case veknor_ok: return true;
    case veknor_error_memory: PyErr_NoMemory(); return false;
    case veknor_error_unsupported:
        PyErr_Format(PyExc_TypeError, "%s: the library has no batch form for this metric and dtype", function);
        return false;
    case veknor_error_argument:
        PyErr_Format(PyExc_ValueError, "%s: the library refused the arrays' sizes or layout", function);
        return false;
    default: PyErr_Format(PyExc_SystemError, "%s: unknown status %d", function, int(status)); return false;
    }
}

veknor_datatype_t batch_datatype(metric const& m, int element) {
    return m.bits ? veknor_datatype_t(datatype_b8) : elements[element].datatype;
}

// out: a writeable float64 array of shape (rows, columns) whose rows are
// contiguous, at a positive stride of at least one row.
bool check_out(char const* function, PyObject* object, npy_intp rows, npy_intp columns) {
    if (!PyArray_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s: out must be a numpy array, got %.200s", function, Py_TYPE(object)->tp_name);
        return false;
    }
    auto const out = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_TYPE(out) != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(out)) {
        PyErr_Format(PyExc_TypeError, "%s: out must be a float64 array, got dtype %S", function, PyArray_DESCR(out));
        return false;
    }
    if (PyArray_NDIM(out) != 2 || PyArray_DIM(out, 0) != rows || PyArray_DIM(out, 1) != columns) {
        PyObject* const shape = shape_of(out);
        if (shape)
            PyErr_Format(PyExc_ValueError, "%s: out must have shape (%zd, %zd), got %R", function, rows, columns,
                         shape);
        Py_XDECREF(shape);
        return false;
    }
    if (!PyArray_ISWRITEABLE(out)) {
        PyErr_Format(PyExc_ValueError, "%s: out is read-only", function);
        return false;
    }
    bool const contiguous_rows = columns <= 1 || PyArray_STRIDE(out, 1) == npy_intp(sizeof(double));
    bool const rows_apart = rows <= 1 || PyArray_STRIDE(out, 0) >= columns * npy_intp(sizeof(double));
    if (!contiguous_rows || !rows_apart || !PyArray_ISALIGNED(out)) {
        PyErr_Format(PyExc_ValueError,
                     "%s: out must hold its rows of contiguous, aligned values at a positive stride of at least one "
                     "row (a C-ordered array, or rows sliced from one), got strides (%zd, %zd)",
                     function, PyArray_STRIDE(out, 0), PyArray_STRIDE(out, 1));
        return false;
    }
    return true;
}

PyObject* cdist(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    char const* const function = "cdist";
    static char const* const names[] = {"XA", "XB", "metric", "dtype", "threads", "out"};
    signature const s{function, names, 6, 3, 0, 2};
    PyObject* values[6];
    if (!parse_arguments(s, args, nargs, kwnames, values)) return nullptr;
    batch_options o;
    if (!parse_batch_options(function, values[2], values[3], values[4], o)) return nullptr;
    metric const* const m = o.m;
    matrix a, b;
    matrix* const operands[2] = {&a, &b};
    if (!prepare_operands(*m, function, names, values, o.as_bf16, operands)) return nullptr;
    npy_intp const rows = PyArray_DIM(a.owner.array, 0), columns = PyArray_DIM(b.owner.array, 0);
    PyObject* const out_argument = values[5] && values[5] != Py_None ? values[5] : nullptr;
    if (out_argument && !check_out(function, out_argument, rows, columns)) return nullptr;
    if (!lay_out(a, true) || !lay_out(b, true)) return nullptr;

    PyObject* out = out_argument;
    if (out) {
        Py_INCREF(out);
    } else {
        npy_intp const shape[2] = {rows, columns};
        out = PyArray_SimpleNew(2, shape, NPY_DOUBLE);
        if (!out) return nullptr;
    }
    auto const result = reinterpret_cast<PyArrayObject*>(out);
    char* const first = static_cast<char*>(PyArray_DATA(result));
    npy_intp const result_stride = rows <= 1 ? columns * npy_intp(sizeof(double)) : PyArray_STRIDE(result, 0);
    if (out_argument) {
        byte_range const written = range_of(first, rows, result_stride, columns * npy_intp(sizeof(double)));
        for (matrix const* x : operands)
            if (overlaps(written, range_of(x->first, x->rows, x->stride, x->row_bytes))) {
                PyErr_Format(PyExc_ValueError, "%s: out shares memory with %s", function, x == &a ? "XA" : "XB");
                Py_DECREF(out);
                return nullptr;
            }
    }

    veknor_batch_config_t const config{o.threads, nullptr, nullptr};
    veknor_size_t const n = veknor_size_t(m->bits ? a.row_bytes : a.columns);
    veknor_status_t status;
    Py_BEGIN_ALLOW_THREADS
    status = veknor_cdist(m->kind, batch_datatype(*m, a.element), a.first, veknor_size_t(rows),
                          veknor_size_t(a.stride), b.first, veknor_size_t(columns), veknor_size_t(b.stride), n,
                          reinterpret_cast<veknor_distance_t*>(first), veknor_size_t(result_stride), &config);
    if (status == veknor_ok && a.reversed) reverse_rows(first, rows, result_stride, columns * npy_intp(sizeof(double)));
    if (status == veknor_ok && b.reversed) reverse_columns(first, rows, result_stride, columns);
    Py_END_ALLOW_THREADS
    if (!check_status(function, status)) {
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

PyObject* knn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    char const* const function = "knn";
    static char const* const names[] = {"queries", "database", "k", "metric", "dtype", "threads"};
    signature const s{function, names, 6, 4, 0, 3};
    PyObject* values[6];
    if (!parse_arguments(s, args, nargs, kwnames, values)) return nullptr;
    PyObject* const k_argument = values[2];
    if (PyBool_Check(k_argument) || PyArray_IsScalar(k_argument, Bool) ||
        (PyArray_Check(k_argument) && PyArray_TYPE(reinterpret_cast<PyArrayObject*>(k_argument)) == NPY_BOOL)) {
        PyErr_Format(PyExc_TypeError, "%s: k must be an integer, got a boolean", function);
        return nullptr;
    }
    PyObject* const k_index = PyNumber_Index(k_argument);
    if (!k_index) return nullptr;
    int overflow = 0;
    long long const k = PyLong_AsLongLongAndOverflow(k_index, &overflow);
    Py_DECREF(k_index);
    if (k == -1 && PyErr_Occurred()) return nullptr;
    // Rows of k 8-byte results must have a size numpy can hold.
    if (k < 0 || overflow || k > PY_SSIZE_T_MAX / 8) {
        PyErr_Format(PyExc_ValueError, "%s: k must be 0 or more and fit in memory, got %S", function, values[2]);
        return nullptr;
    }
    batch_options o;
    if (!parse_batch_options(function, values[3], values[4], values[5], o)) return nullptr;
    metric const* const m = o.m;
    matrix queries, database;
    matrix* const operands[2] = {&queries, &database};
    if (!prepare_operands(*m, function, names, values, o.as_bf16, operands)) return nullptr;
    // The database is copied rather than read bottom-up: equal distances are
    // ranked by index, which reading it reversed would invert.
    if (!lay_out(queries, true) || !lay_out(database, false)) return nullptr;

    npy_intp const shape[2] = {queries.rows, npy_intp(k)};
    PyObject* const indices = PyArray_SimpleNew(2, shape, NPY_INT64);
    PyObject* const distances = indices ? PyArray_SimpleNew(2, shape, NPY_DOUBLE) : nullptr;
    if (!distances) {
        Py_XDECREF(indices);
        return nullptr;
    }
    char* const index_data = static_cast<char*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(indices)));
    char* const distance_data = static_cast<char*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(distances)));
    veknor_batch_config_t const config{o.threads, nullptr, nullptr};
    veknor_size_t const n = veknor_size_t(m->bits ? queries.row_bytes : queries.columns);
    npy_intp const row_bytes = npy_intp(k) * 8;
    veknor_status_t status;
    Py_BEGIN_ALLOW_THREADS
    status = veknor_knn(m->kind, batch_datatype(*m, queries.element), queries.first, veknor_size_t(queries.rows),
                        veknor_size_t(queries.stride), database.first, veknor_size_t(database.rows),
                        veknor_size_t(database.stride), n, veknor_size_t(k),
                        reinterpret_cast<veknor_size_t*>(index_data), reinterpret_cast<veknor_distance_t*>(distance_data),
                        &config);
    if (status == veknor_ok && queries.reversed) {
        reverse_rows(index_data, queries.rows, row_bytes, row_bytes);
        reverse_rows(distance_data, queries.rows, row_bytes, row_bytes);
    }
    Py_END_ALLOW_THREADS
    if (!check_status(function, status)) {
        Py_DECREF(indices);
        Py_DECREF(distances);
        return nullptr;
    }
    return Py_BuildValue("(NN)", indices, distances);
}

// ---- module -----------------------------------------------------------------

PyObject* capabilities(PyObject*, PyObject*) {
    struct level {
        veknor_capability_t bit;
        char const* name;
    };
    static level const levels[] = {{cap_serial, "serial"}, {cap_haswell, "haswell"}, {cap_skylake, "skylake"},
                                   {cap_ice, "ice"},       {cap_genoa, "genoa"},     {cap_sapphire, "sapphire"},
                                   {cap_turin, "turin"}};
    veknor_capability_t const mask = veknor_capabilities();
    PyObject* const names = PyList_New(0);
    if (!names) return nullptr;
    for (level const& l : levels) {
        if (!(mask & l.bit)) continue;
        PyObject* const name = PyUnicode_FromString(l.name);
        if (!name || PyList_Append(names, name) < 0) {
            Py_XDECREF(name);
            Py_DECREF(names);
            return nullptr;
        }
        Py_DECREF(name);
    }
    PyObject* const result = PyList_AsTuple(names);
    Py_DECREF(names);
    return result;
}

#define VEKNOR_PAIRWISE(id, doc) \
    {metrics[id].name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pairwise<id>)), \
     METH_FASTCALL | METH_KEYWORDS, doc}

PyMethodDef methods[] = {
    VEKNOR_PAIRWISE(m_dot, dot_doc),
    VEKNOR_PAIRWISE(m_inner, inner_doc),
    VEKNOR_PAIRWISE(m_cos, cosine_doc),
    VEKNOR_PAIRWISE(m_l2sq, sqeuclidean_doc),
    VEKNOR_PAIRWISE(m_l2, euclidean_doc),
    VEKNOR_PAIRWISE(m_hamming, hamming_doc),
    VEKNOR_PAIRWISE(m_jaccard, jaccard_doc),
    VEKNOR_PAIRWISE(m_kl, kullbackleibler_doc),
    VEKNOR_PAIRWISE(m_js, jensenshannon_doc),
    {"cdist", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cdist)), METH_FASTCALL | METH_KEYWORDS,
     cdist_doc},
    {"knn", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(knn)), METH_FASTCALL | METH_KEYWORDS, knn_doc},
    {"capabilities", capabilities, METH_NOARGS, capabilities_doc},
    {nullptr, nullptr, 0, nullptr},
};

#undef VEKNOR_PAIRWISE

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "veknor._veknor", module_doc, -1, methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__veknor(void) {
    import_array();
    bind_kernels();
    PyObject* const module = PyModule_Create(&module_definition);
    if (!module) return nullptr;
    if (PyModule_AddStringConstant(module, "__version__", VEKNOR_PACKAGE_VERSION) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
